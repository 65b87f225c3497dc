// SPDX-License-Identifier: MIT
// The Qt help file as Qt Creator reads it, through Qt's own help engine: F1 looks a symbol up by
// its identifier, then by keyword; the contents list every member; a link to Qt's QThread opens
// Qt Core's own help, offline.
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtHelp/QHelpContentItem>
#include <QtHelp/QHelpContentModel>
#include <QtHelp/QHelpEngine>
#include <QtHelp/QHelpLink>
#include <QtTest/QtTest>

#include <algorithm>
#include <memory>

// The public members of a class: what its library exports (the list the export check uses),
// less what moc writes and the class's private members.
static QStringList publicMembers(const QString &className, const QString &list,
                                 QSet<QString> notPublic)
{
    // moc's
    notPublic += {QStringLiteral("metaObject"), QStringLiteral("qt_metacall"),
                  QStringLiteral("qt_metacast"), QStringLiteral("qt_static_metacall"),
                  QStringLiteral("staticMetaObject")};
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QRegularExpression member(QStringLiteral("^ \\(c\\+\\+\\)\"%1::(~?\\w+)").arg(className));
    QStringList members;
    while (!file.atEnd()) {
        const QRegularExpressionMatch match = member.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch() && !notPublic.contains(match.captured(1))
            && !members.contains(match.captured(1)))
            members << match.captured(1);
    }
    members.sort();
    return members;
}

static QStringList clockMembers()
{
    return publicMembers(QStringLiteral("QTimerThread"), QStringLiteral(VELTRAC_EXPORTS),
                         {QStringLiteral("QTimerThread"), QStringLiteral("SetServerTimer"),
                          QStringLiteral("run"), QStringLiteral("SLTCountTimeout"),
                          QStringLiteral("m_spInstance")});
}

#ifdef VELTRAC_QML_TYPES
// The QML module's types and their members, as its type information (.qmltypes) names them:
// (type, member) pairs, an empty member for the type itself. Properties' change signals are
// the properties'.
static QList<QPair<QString, QString>> qmlMembers()
{
    QFile file(QStringLiteral(VELTRAC_QML_TYPES));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression exported(QStringLiteral("\"Veltrac/(\\w+) "));
    const QRegularExpression member(
        QStringLiteral("\\b(Property|Method|Signal)\\s*\\{\\s*name:\\s*\"(\\w+)\""));
    QList<QPair<QString, QString>> result;
    for (const QString &component : text.split(QStringLiteral("Component {")).mid(1)) {
        const QString type = exported.match(component).captured(1);
        if (type.isEmpty())
            continue;
        result << qMakePair(type, QString());
        QStringList properties;
        QStringList signalNames;
        for (auto it = member.globalMatch(component); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            (match.captured(1) == QLatin1String("Property") ? properties : signalNames)
                << match.captured(2);
        }
        for (const QString &name : properties + signalNames) {
            if (name.endsWith(QLatin1String("Changed"))
                && properties.contains(name.chopped(int(qstrlen("Changed")))))
                continue;
            if (!result.contains(qMakePair(type, name)))
                result << qMakePair(type, name);
        }
    }
    return result;
}
#endif

class tst_DocsQch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void lookup_data();
    void lookup();
    void contentsListEveryMember();
    void qtClassesOpenQtsHelp();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QHelpEngine> m_engine;
    QString m_namespace;
};

void tst_DocsQch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_engine.reset(new QHelpEngine(m_dir.filePath(QStringLiteral("collection.qhc"))));
    QVERIFY2(m_engine->setupData(), qPrintable(m_engine->error()));
    QVERIFY2(m_engine->registerDocumentation(QStringLiteral(VELTRAC_QCH)),
             qPrintable(m_engine->error()));
    m_namespace = QHelpEngineCore::namespaceName(QStringLiteral(VELTRAC_QCH));
    QVERIFY(!m_namespace.isEmpty());
}

void tst_DocsQch::lookup_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("page");

    const QString clock = QStringLiteral("classQTimerThread.html");
    QTest::newRow("class") << "QTimerThread"
                           << "QTimerThread" << clock;
    for (const QString &member : clockMembers()) {
        QTest::newRow(qPrintable(member))
            << QStringLiteral("QTimerThread::") + member << member << clock;
    }
    QTest::newRow("facade") << "Veltrac"
                            << "Veltrac"
                            << "classVeltrac.html";
    QTest::newRow("facade constructor") << "Veltrac::Veltrac"
                                        << "Veltrac::Veltrac"
                                        << "classVeltrac.html";
    for (const char *macro : {"VELTRAC_VERSION", "VELTRAC_VERSION_STRING"})
        QTest::newRow(macro) << macro << macro << "veltrac__version_8h.html";
#ifdef VELTRAC_SYNC_EXPORTS
    const QString sync = QStringLiteral("classServerClockSync.html");
    QTest::newRow("sync class") << "ServerClockSync"
                                << "ServerClockSync" << sync;
    const QStringList syncMembers = publicMembers(QStringLiteral("ServerClockSync"),
                                                  QStringLiteral(VELTRAC_SYNC_EXPORTS), {});
    for (const QString &member : syncMembers) {
        QTest::newRow(qPrintable(QStringLiteral("sync ") + member))
            << QStringLiteral("ServerClockSync::") + member << member << sync;
    }
    // Enums and their values, whose anchors Doxygen makes of two hashes.
    for (const char *name : {"LossPolicy", "ResyncOnLoss", "AddLostTime", "ReportLossOnly", "State",
                             "Stopped", "Syncing", "Synced", "Uncertain", "Error", "NoError"}) {
        QTest::newRow(qPrintable(QStringLiteral("sync enum ") + QLatin1String(name)))
            << QStringLiteral("ServerClockSync::") + QLatin1String(name)
            << QString::fromLatin1(name) << sync;
    }
    const QString status = QStringLiteral("classSyncSourceStatus.html");
    QTest::newRow("source status class") << "SyncSourceStatus"
                                         << "SyncSourceStatus" << status;
    // Its operators have no identifier of their own.
    const QStringList statusMembers
        = publicMembers(QStringLiteral("SyncSourceStatus"), QStringLiteral(VELTRAC_SYNC_EXPORTS),
                        {QStringLiteral("operator")});
    for (const QString &member : statusMembers) {
        QTest::newRow(qPrintable(QStringLiteral("source status ") + member))
            << QStringLiteral("SyncSourceStatus::") + member << member << status;
    }
    for (const char *name : {"State", "Selected", "Falseticker", "Unreachable", "Kind", "Server"}) {
        QTest::newRow(qPrintable(QStringLiteral("source status enum ") + QLatin1String(name)))
            << QStringLiteral("SyncSourceStatus::") + QLatin1String(name)
            << QString::fromLatin1(name) << status;
    }
#endif
#ifdef VELTRAC_QML_TYPES
    // The QML module's, on its page: identifiers as QML.<module>.<type>[::member], keywords as
    // QML writes them.
    const QList<QPair<QString, QString>> qml = qmlMembers();
    QVERIFY2(qml.size() > 2, VELTRAC_QML_TYPES ": no types or members found");
    for (const auto &[type, member] : qml) {
        const QString identifier = QStringLiteral("QML.Veltrac.") + type
            + (member.isEmpty() ? QString() : QStringLiteral("::") + member);
        const QString keyword = member.isEmpty() ? QStringLiteral("Veltrac.") + type
                                                 : type + QLatin1Char('.') + member;
        QTest::newRow(qPrintable(QStringLiteral("QML ") + keyword))
            << identifier << keyword << QStringLiteral("qml.html");
    }
#endif
}

void tst_DocsQch::lookup()
{
    QFETCH(QString, identifier);
    QFETCH(QString, keyword);
    QFETCH(QString, page);

    const auto opens = [&](const QHelpLink &link) {
        return link.url.host() == m_namespace && link.url.path().endsWith(QLatin1Char('/') + page)
            && !m_engine->fileData(link.url).isEmpty();
    };
    // An identifier names one member; a keyword that two classes share (state, error) offers
    // each, as Qt's own help does.
    const QList<QHelpLink> byIdentifier = m_engine->documentsForIdentifier(identifier);
    QVERIFY2(byIdentifier.size() == 1 && opens(byIdentifier.constFirst()),
             qPrintable(QStringLiteral("identifier %1").arg(identifier)));
    const QList<QHelpLink> byKeyword = m_engine->documentsForKeyword(keyword);
    QVERIFY2(std::any_of(byKeyword.cbegin(), byKeyword.cend(), opens),
             qPrintable(QStringLiteral("keyword %1").arg(keyword)));
}

static QStringList childTitles(QHelpContentItem *item)
{
    QStringList titles;
    for (int i = 0; i < item->childCount(); ++i)
        titles << item->child(i)->title();
    return titles;
}

static QHelpContentItem *findItem(QHelpContentItem *item, const QString &title)
{
    if (item->title() == title && item->childCount() > 0)
        return item;
    for (int i = 0; i < item->childCount(); ++i) {
        if (QHelpContentItem *found = findItem(item->child(i), title))
            return found;
    }
    return nullptr;
}

void tst_DocsQch::contentsListEveryMember()
{
    QHelpContentModel *model = m_engine->contentModel();
    QSignalSpy created(model, &QHelpContentModel::contentsCreated);
    model->createContents(QString());
    QTRY_VERIFY_WITH_TIMEOUT(created.count() > 0 || model->rowCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isCreatingContents(), 30000);
    QCOMPARE(model->rowCount(), 1);

    QHelpContentItem *root = model->contentItemAt(model->index(0, 0));
    QVERIFY(root);
    QHelpContentItem *clock = findItem(root, QStringLiteral("QTimerThread"));
    QVERIFY(clock);
    QStringList members = childTitles(clock);
    members.sort();
    // Eight today; an empty list would mean the export list was not read.
    QVERIFY(clockMembers().size() >= 8);
    QCOMPARE(members, clockMembers());
}

void tst_DocsQch::qtClassesOpenQtsHelp()
{
    const QUrl page(QStringLiteral("qthelp://%1/veltrac/classQTimerThread.html").arg(m_namespace));
    const QByteArray html = m_engine->fileData(page);
    QVERIFY(!html.isEmpty());
    // Relative to the help file's own virtual folder, as Qt's help files link to one another.
    QVERIFY2(html.contains("href=\"../qtcore/qthread.html\""), "QThread links to Qt Core's help");

    // With Qt Core's help registered, as in Qt Creator, the link opens its page.
    const QString qtCoreQch = QStringLiteral(QTCORE_QCH);
    if (!QFile::exists(qtCoreQch))
        QSKIP("no Qt Core help file here (Debian: qtbase5-doc)");
    QVERIFY2(m_engine->registerDocumentation(qtCoreQch), qPrintable(m_engine->error()));
    const QUrl qthread
        = m_engine->findFile(page.resolved(QUrl(QStringLiteral("../qtcore/qthread.html"))));
    QVERIFY2(qthread.isValid() && qthread.host() != m_namespace, qPrintable(qthread.toString()));
    QVERIFY(m_engine->fileData(qthread).contains("QThread Class"));
}

QTEST_GUILESS_MAIN(tst_DocsQch)
#include "docs_qch.moc"
