# SPDX-License-Identifier: MIT
"""Real servers on 127.0.0.1 whose clocks libfaketime runs a known amount off this computer's,
started by a test and stopped by it: what demo_sync.py, qml_serverclocksync.py and
real_server.py share."""
import os
import socket
import subprocess
import sys
import time

# The servers' clocks run this far ahead of the computer's, a fraction of a second included.
OFFSET_S = 1234.567


def free_port(kind=socket.SOCK_STREAM):
    """A port nothing listens on: bound once to find it, then let go."""
    probe = socket.socket(socket.AF_INET, kind)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def start_faked(faketime, command):
    """command with its clock OFFSET_S ahead (its monotonic clock left alone)."""
    env = dict(os.environ, LD_PRELOAD=faketime, FAKETIME=f"+{OFFSET_S}s",
               FAKETIME_DONT_FAKE_MONOTONIC="1")
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_http_server(faketime, folder):
    """Python's http.server serving folder, faked; returns (process, port) once it listens."""
    port = free_port()
    server = start_faked(faketime, [sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                    "--directory", folder, str(port)])
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    return server, port


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for_sntp(port, deadline_s=20):
    """Until the server answers a request (chrony takes a moment to open its port)."""
    request = bytearray(48)
    request[0] = (4 << 3) | 3
    end = time.monotonic() + deadline_s
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.settimeout(0.2)
        while time.monotonic() < end:
            probe.sendto(request, ("127.0.0.1", port))
            try:
                probe.recvfrom(512)
                return True
            except socket.timeout:
                pass
    return False


def wait_for_tcp(port, deadline_s=20):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


class Chrony:
    """chronyd serving its own (faked) clock on 127.0.0.1, unprivileged, for the test's run;
    with nts, NTS too, with a self-signed certificate for localhost and 127.0.0.1 (self.cert)
    that openssl makes, its key exchange on self.nts_port; made cert_days_ago days in the past
    (through libfaketime), it has expired."""

    def __init__(self, chronyd, faketime, folder, nts=False, cert_days_ago=0):
        self.port = free_port(socket.SOCK_DGRAM)
        self.nts_port = free_port() if nts else None
        self.cert = os.path.join(folder, "nts.pem")
        config = os.path.join(folder, "chrony.conf")
        # No command socket either (bindcmdaddress /): nothing under /run is touched.
        lines = (f"port {self.port}\nbindaddress 127.0.0.1\nallow 127.0.0.1\n"
                 f"local stratum 8\ncmdport 0\nbindcmdaddress /\n"
                 f"pidfile {folder}/chronyd.pid\ndriftfile {folder}/chrony.drift\n")
        if nts:
            key = os.path.join(folder, "nts.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                            "-keyout", key, "-out", self.cert, "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                           check=True, capture_output=True, timeout=60,
                           env=dict(os.environ, LD_PRELOAD=faketime,
                                    FAKETIME=f"-{cert_days_ago}d") if cert_days_ago else None)
            os.makedirs(os.path.join(folder, "ntskeys"), exist_ok=True)
            lines += (f"ntsserverkey {key}\nntsservercert {self.cert}\nntsport {self.nts_port}\n"
                      f"ntsdumpdir {folder}/ntskeys\nntsprocesses 0\n")
        with open(config, "w") as out:
            out.write(lines)
        # -x: the computer's clock is not touched; -U: no root needed for that. -4: IPv4 alone,
        # as it is bound. As root, it stays root (its key stays readable).
        command = [chronyd, "-4", "-U", "-x", "-d", "-f", config]
        if os.geteuid() == 0:
            command += ["-u", "root"]
        self.process = start_faked(faketime, command)
        self.ready = wait_for_sntp(self.port) and (not nts or wait_for_tcp(self.nts_port))

    def stop(self):
        stop(self.process)
