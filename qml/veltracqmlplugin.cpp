// SPDX-License-Identifier: MIT
// The module's plugin for Qt 5, which registers its types by hand (Qt 6 generates its own).
#include "qmlserverclock.h"
#include "qmlserverclocksync.h"
#include "sourcestatusmodel.h"

#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

class VeltracQmlPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    void registerTypes(const char *uri) override
    {
        qmlRegisterType<QmlServerClockSync>(uri, 1, 0, "ServerClockSync");
        qmlRegisterUncreatableType<SourceStatusModel>(
            uri, 1, 0, "SourceStatusModel",
            QStringLiteral("SourceStatusModel is ServerClockSync.sourceStatus"));
        qmlRegisterSingletonType<QmlServerClock>(
            uri, 1, 0, "ServerClock",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return new QmlServerClock; });
    }
};

#include "veltracqmlplugin.moc"
