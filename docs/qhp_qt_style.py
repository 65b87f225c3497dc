#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rewrites the Qt help project that Doxygen writes into the form of Qt's own help files, in
place, before qhelpgenerator compiles it.

Qt Creator's F1 looks a symbol up by its identifier ("QTimerThread::Destory") and then by
keyword ("Destory"); Doxygen's identifiers carry an anchor hash ("QTimerThread::Destory_a55...")
and its keywords a signature ("Destory()"), so neither lookup finds a member. Doxygen's contents
also leave out static members. Here every class, member and macro gets its plain identifier, a
keyword by its own name and one by its qualified name, and each class's contents list every
member it documents. The QML module's types and members, which Doxygen knows only as anchors of
their page (qml-<Type>, qml-<Type>-<member>), get keywords as QML names them ("Veltrac.<Type>",
"<Type>.<member>", the type's own name where no C++ name has it) and identifiers
"QML.Veltrac.<Type>" and "QML.Veltrac.<Type>::<member>".

    qhp_qt_style.py INDEX_QHP
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# A member's anchor is one hash; an enum value's is its enum's and its own.
ANCHOR_HASH = re.compile(r"_a[0-9a-f]{32}(?:a[0-9a-f]{32})?$")


def plain_identifier(doxygen_id):
    """'QTimerThread::Destory_a55...' -> 'QTimerThread::Destory'; 'QTimerThread_' ->
    'QTimerThread'; a macro's 'veltrac_version.h::VELTRAC_VERSION_a...' -> 'VELTRAC_VERSION'."""
    identifier = ANCHOR_HASH.sub("", doxygen_id)
    if identifier.endswith("_"):
        identifier = identifier[:-1]
    scope, _, name = identifier.rpartition("::")
    if scope.endswith(".h"):
        return name
    return identifier


QML_PAGE = "qml.html"
QML_ANCHOR = re.compile(r'id="qml-([A-Za-z]+)(?:-([A-Za-z]+))?"')


def qml_keywords(folder, taken_names):
    """The QML module's keywords, from the anchors of its page in folder (none without it)."""
    path = os.path.join(folder, QML_PAGE)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as page:
        anchors = QML_ANCHOR.findall(page.read())
    result = []
    for qml_type, member in anchors:
        anchor = f"qml-{qml_type}" + (f"-{member}" if member else "")
        ref = f"{QML_PAGE}#{anchor}"
        if member:
            result.append({"name": f"{qml_type}.{member}",
                           "id": f"QML.Veltrac.{qml_type}::{member}", "ref": ref})
            continue
        result.append({"name": f"Veltrac.{qml_type}", "id": f"QML.Veltrac.{qml_type}", "ref": ref})
        if qml_type not in taken_names:
            result.append({"name": qml_type, "ref": ref})
    return result


def main():
    path = sys.argv[1]
    tree = ET.parse(path)
    root = tree.getroot()
    keywords = root.find("filterSection/keywords")
    pages = {section.get("ref") for section in root.iter("section")}

    new_keywords = []
    members = {}  # class page -> [(name, ref)]
    for keyword in keywords.findall("keyword"):
        doxygen_id = keyword.get("id", "")
        ref = keyword.get("ref")
        # A page's keyword (a title) stays as it is; it is no symbol.
        if doxygen_id.endswith("_") and "::" not in doxygen_id and ref in pages \
                and " " in keyword.get("name"):
            new_keywords.append({"name": keyword.get("name"), "ref": ref})
            continue
        identifier = plain_identifier(doxygen_id)
        scope, _, name = identifier.rpartition("::")
        if name == scope:
            # A constructor: its short name is the class's own keyword.
            new_keywords.append({"name": identifier, "id": identifier, "ref": ref})
        else:
            new_keywords.append({"name": name, "id": identifier, "ref": ref})
            if scope:
                new_keywords.append({"name": identifier, "ref": ref})
        if scope:
            page = ref.partition("#")[0]
            members.setdefault(page, []).append((name, ref))

    new_keywords += qml_keywords(os.path.dirname(os.path.abspath(path)),
                                 {keyword["name"] for keyword in new_keywords})
    for keyword in list(keywords):
        keywords.remove(keyword)
    for attributes in new_keywords:
        ET.SubElement(keywords, "keyword", attributes)

    # Each class's entry in the contents: its members, in the order of the keywords.
    for section in root.iter("section"):
        ref = section.get("ref")
        if ref in members and "#" not in ref and len(section) > 0:
            for child in list(section):
                section.remove(child)
            for name, member_ref in members[ref]:
                ET.SubElement(section, "section", {"title": name, "ref": member_ref})

    tree.write(path, encoding="UTF-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
