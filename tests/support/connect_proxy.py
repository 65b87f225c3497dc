# SPDX-License-Identifier: MIT
"""An HTTP proxy on 127.0.0.1 that takes CONNECT only and tunnels each connection to the port
asked for on 127.0.0.1, whatever the host: Qt never proxies a loopback address, so a test names
its server by a host only this proxy knows (sync-test.invalid). Runs on threads of its own
until stop()."""
import socket
import threading


class ConnectProxy:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.tunnels = []  # the targets asked for, host:port
        self._sockets = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.listener.close()
        with self._lock:
            for sock in self._sockets:
                sock.close()

    def _keep(self, sock):
        with self._lock:
            self._sockets.append(sock)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self._keep(client)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            words = head.split(b"\r\n", 1)[0].split(b" ")
            if len(words) != 3 or words[0] != b"CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n")
                return
            target = words[1].decode("latin-1")
            with self._lock:
                self.tunnels.append(target)
            upstream = socket.create_connection(("127.0.0.1", int(target.rsplit(":", 1)[1])))
            self._keep(upstream)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            upstream.sendall(head.split(b"\r\n\r\n", 1)[1])
            back = threading.Thread(target=self._pipe, args=(upstream, client), daemon=True)
            back.start()
            self._pipe(client, upstream)
            back.join()
        except OSError:
            pass
        finally:
            client.close()

    @staticmethod
    def _pipe(source, sink):
        """source's bytes to sink until source ends, then sink is told no more come."""
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass
