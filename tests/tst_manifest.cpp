// SPDX-License-Identifier: MIT
// The Windows build's only resource: its manifest. The XML is checked element by element, and
// so is the compiled resource: the one the .rc file makes, where a MinGW windres was found,
// and in the Windows build the resource directory of the DLL itself.
#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QtEndian>
#include <QtTest/QtTest>

namespace {

const QString Asm1 = QStringLiteral("urn:schemas-microsoft-com:asm.v1");
const QString Asm3 = QStringLiteral("urn:schemas-microsoft-com:asm.v3");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// One entry of a compiled .res file.
struct Resource
{
    int type = -1; // ordinal; -1 for a named type
    int name = -1; // ordinal; -1 for a string name
    quint16 language = 0;
    QByteArray data;
};

#ifdef VELTRAC_MANIFEST_RES
// Reads a type or name field: 0xFFFF then an ordinal, or a NUL-terminated UTF-16 string.
bool readId(const QByteArray &res, int *pos, int *ordinal)
{
    if (*pos + 4 > res.size())
        return false;
    const auto *p = reinterpret_cast<const uchar *>(res.constData()) + *pos;
    if (qFromLittleEndian<quint16>(p) == 0xFFFF) {
        *ordinal = qFromLittleEndian<quint16>(p + 2);
        *pos += 4;
        return true;
    }
    *ordinal = -1;
    while (*pos + 2 <= res.size()) {
        const quint16 unit
            = qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(res.constData()) + *pos);
        *pos += 2;
        if (unit == 0)
            return true;
    }
    return false;
}

bool parseRes(const QByteArray &res, QList<Resource> *resources)
{
    int pos = 0;
    while (pos + 8 <= res.size()) {
        const auto *p = reinterpret_cast<const uchar *>(res.constData()) + pos;
        const quint32 dataSize = qFromLittleEndian<quint32>(p);
        const quint32 headerSize = qFromLittleEndian<quint32>(p + 4);
        if (headerSize < 16 || pos + qint64(headerSize) + dataSize > res.size())
            return false;
        Resource resource;
        int field = pos + 8;
        if (!readId(res, &field, &resource.type) || !readId(res, &field, &resource.name))
            return false;
        field = (field + 3) & ~3;
        // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4)
        if (field + 16 > pos + int(headerSize))
            return false;
        resource.language = qFromLittleEndian<quint16>(
            reinterpret_cast<const uchar *>(res.constData()) + field + 6);
        resource.data = res.mid(pos + int(headerSize), int(dataSize));
        // The file starts with an empty entry that only marks it as a 32-bit .res.
        if (!(dataSize == 0 && resource.type == 0 && resource.name == 0))
            resources->append(resource);
        pos = (pos + int(headerSize) + int(dataSize) + 3) & ~3;
    }
    return pos == res.size();
}
#endif // VELTRAC_MANIFEST_RES

#ifdef VELTRAC_DLL
// The resource tree of a 32-bit PE file (a DLL): type, then name, then language.
class PeResources
{
public:
    explicit PeResources(const QByteArray &file)
        : m_file(file)
    {
    }

    bool parse(QList<Resource> *resources)
    {
        const quint32 pe = u32(0x3C);
        if (m_file.mid(int(pe), 4) != QByteArray("PE\0\0", 4) || u16(pe + 4) != 0x14C)
            return false; // not PE, or not for i386
        const quint32 optional = pe + 24;
        if (u16(optional) != 0x10B) // PE32, the 32-bit optional header
            return false;
        const quint32 sections = optional + u16(pe + 20);
        for (quint32 i = 0; i < u16(pe + 6); ++i) {
            const quint32 section = sections + 40 * i;
            m_sections.append({u32(section + 12), u32(section + 8), u32(section + 20)});
        }
        const quint32 resourceRva = u32(optional + 96 + 2 * 8); // data directory 2: resources
        m_root = offsetOf(resourceRva);
        return m_root != 0 && walk(m_root, 0, Resource(), resources);
    }

private:
    struct Section
    {
        quint32 rva;
        quint32 size;
        quint32 fileOffset;
    };

    quint16 u16(quint32 at) const
    {
        return at + 2 <= quint32(m_file.size())
            ? qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(m_file.constData()) + at)
            : 0;
    }
    quint32 u32(quint32 at) const
    {
        return at + 4 <= quint32(m_file.size())
            ? qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(m_file.constData()) + at)
            : 0;
    }
    quint32 offsetOf(quint32 rva) const
    {
        for (const Section &section : m_sections) {
            if (rva >= section.rva && rva < section.rva + section.size)
                return rva - section.rva + section.fileOffset;
        }
        return 0;
    }

    // level 0: types, 1: names, 2: languages, whose entries point at the data.
    bool walk(quint32 directory, int level, Resource resource, QList<Resource> *resources) const
    {
        const int entries = u16(directory + 12) + u16(directory + 14);
        for (int i = 0; i < entries; ++i) {
            const quint32 entry = directory + 16 + 8 * quint32(i);
            const quint32 id = u32(entry);
            const quint32 target = u32(entry + 4);
            const int ordinal = (id & 0x80000000u) ? -1 : int(id);
            if (level == 0)
                resource.type = ordinal;
            else if (level == 1)
                resource.name = ordinal;
            else
                resource.language = quint16(id);
            const bool isDirectory = target & 0x80000000u;
            if (isDirectory != (level < 2))
                return false;
            if (isDirectory) {
                if (!walk(m_root + (target & 0x7FFFFFFFu), level + 1, resource, resources))
                    return false;
            } else {
                const quint32 data = offsetOf(u32(m_root + target));
                const quint32 size = u32(m_root + target + 4);
                if (data == 0 || data + size > quint32(m_file.size()))
                    return false;
                resource.data = m_file.mid(int(data), int(size));
                resources->append(resource);
            }
        }
        return true;
    }

    QByteArray m_file;
    QList<Section> m_sections;
    quint32 m_root = 0;
};
#endif // VELTRAC_DLL

} // namespace

class tst_Manifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manifestIsExactly();
    void compiledResource_data();
    void compiledResource();
};

void tst_Manifest::manifestIsExactly()
{
    const QByteArray manifest = readFile(QStringLiteral(VELTRAC_MANIFEST));
    QVERIFY(!manifest.isEmpty());

    // Each element with its namespace, its attributes, and where it stands.
    QStringList seen;
    QXmlStreamReader xml(manifest);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            QCOMPARE(xml.documentVersion().toString(), QStringLiteral("1.0"));
            QCOMPARE(xml.documentEncoding().toString(), QStringLiteral("UTF-8"));
            QVERIFY(xml.isStandaloneDocument());
            break;
        case QXmlStreamReader::StartElement: {
            QStringList attributes;
            for (const QXmlStreamAttribute &attribute : xml.attributes())
                attributes << QStringLiteral("%1=%2").arg(attribute.qualifiedName().toString(),
                                                          attribute.value().toString());
            seen << QStringLiteral("%1 {%2}%3 %4")
                        .arg(depth)
                        .arg(xml.namespaceUri().toString(), xml.name().toString(),
                             attributes.join(QLatin1Char(' ')));
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            QVERIFY2(xml.isWhitespace(), qPrintable(xml.text().toString()));
            break;
        case QXmlStreamReader::EndDocument:
            break;
        default:
            QFAIL(qPrintable(QStringLiteral("unexpected %1").arg(xml.tokenString())));
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    const QStringList expected {
        QStringLiteral("0 {%1}assembly manifestVersion=1.0").arg(Asm1),
        QStringLiteral("1 {%1}trustInfo ").arg(Asm3),
        QStringLiteral("2 {%1}security ").arg(Asm3),
        QStringLiteral("3 {%1}requestedPrivileges ").arg(Asm3),
        QStringLiteral("4 {%1}requestedExecutionLevel level=requireAdministrator uiAccess=false")
            .arg(Asm3),
    };
    QCOMPARE(seen, expected);
}

void tst_Manifest::compiledResource_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("isDll");
#ifdef VELTRAC_MANIFEST_RES
    QTest::newRow("resource script") << QStringLiteral(VELTRAC_MANIFEST_RES) << false;
#endif
#ifdef VELTRAC_DLL
    QTest::newRow("DLL") << QStringLiteral(VELTRAC_DLL) << true;
#endif
}

void tst_Manifest::compiledResource()
{
    QFETCH(QString, file);
    QFETCH(bool, isDll);
    const QByteArray bytes = readFile(file);
    QVERIFY(!bytes.isEmpty());
    QList<Resource> resources;
    if (isDll) {
#ifdef VELTRAC_DLL
        QVERIFY(PeResources(bytes).parse(&resources));
#endif
    } else {
#ifdef VELTRAC_MANIFEST_RES
        QVERIFY(parseRes(bytes, &resources));
#endif
    }
    for (const Resource &resource : qAsConst(resources))
        qInfo("resource: type %d, name %d, language %d, %d bytes", resource.type, resource.name,
              resource.language, int(resource.data.size()));
    QCOMPARE(resources.size(), 1); // the manifest and nothing else: no version resource
    const Resource &manifest = resources.constFirst();
    QCOMPARE(manifest.type, 24); // RT_MANIFEST
    QCOMPARE(manifest.name, 2);
    QCOMPARE(manifest.language, quint16(1033));
    QCOMPARE(manifest.data, readFile(QStringLiteral(VELTRAC_MANIFEST)));
}

QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
