// SPDX-License-Identifier: MIT
// The Windows build's only resource: its manifest, checked element by element. (The compiled
// resource is manifest_resource.cmake's.)
#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>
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

} // namespace

class tst_Manifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manifestIsExactly();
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

QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
