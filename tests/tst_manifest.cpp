// The Windows build's only resource: its manifest. The XML is checked element by element, and,
// where a MinGW windres was found, so is the compiled resource that the .rc file makes.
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

} // namespace

class tst_Manifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manifestIsExactly();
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

void tst_Manifest::compiledResource()
{
#ifndef VELTRAC_MANIFEST_RES
    QSKIP("no MinGW windres was found to compile the resource script");
#else
    const QByteArray res = readFile(QStringLiteral(VELTRAC_MANIFEST_RES));
    QList<Resource> resources;
    QVERIFY(parseRes(res, &resources));
    QCOMPARE(resources.size(), 1); // the manifest and nothing else: no version resource
    const Resource &manifest = resources.constFirst();
    QCOMPARE(manifest.type, 24); // RT_MANIFEST
    QCOMPARE(manifest.name, 2);
    QCOMPARE(manifest.language, quint16(1033));
    QCOMPARE(manifest.data, readFile(QStringLiteral(VELTRAC_MANIFEST)));
#endif
}

QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
