// SPDX-License-Identifier: MIT
// The library's boundary as a host sees it: the facade, and the members that are inline in
// the headers and so live in the host rather than in the library's export table.
#include <veltrac/qtimerthread.h>
#include <veltrac/veltrac.h>
#include <veltrac/veltrac_version.h>

#include <QtTest/QtTest>

#include <type_traits>
#include <utility>

static_assert(std::is_empty<Veltrac>::value, "the facade carries no data");
static_assert(!std::is_polymorphic<Veltrac>::value, "the facade has no virtual table");
static_assert(std::is_trivially_copy_assignable<Veltrac>::value
                  && std::is_trivially_move_assignable<Veltrac>::value,
              "the facade keeps the implicit assignments");
static_assert(!std::is_constructible<QTimerThread>::value
                  && !std::is_constructible<QTimerThread, QObject *>::value,
              "only the library creates the clock");

// trUtf8 went away with Qt 6; the Qt 6 build simply does not have it.
template<typename T, typename = void>
struct HasTrUtf8 : std::false_type
{
};
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
template<typename T>
struct HasTrUtf8<T, std::void_t<decltype(T::trUtf8(""))>> : std::true_type
{
};
QT_WARNING_POP
static_assert(HasTrUtf8<QTimerThread>::value == (QT_VERSION < QT_VERSION_CHECK(6, 0, 0)),
              "trUtf8 exactly where Qt declares it");

class tst_Veltrac : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void facadeCopiesAndAssigns();
    void translationMembersResolve();
    void versionHeader();
};

void tst_Veltrac::facadeCopiesAndAssigns()
{
    Veltrac a;
    Veltrac b(a);
    Veltrac c;
    Veltrac &assigned = (c = b);
    QCOMPARE(&assigned, &c);
    Veltrac &moved = (c = std::move(a));
    QCOMPARE(&moved, &c);
    Q_UNUSED(b)
}

void tst_Veltrac::translationMembersResolve()
{
    QCOMPARE(QTimerThread::tr("server time"), QStringLiteral("server time"));
    QCOMPARE(QTimerThread::tr("%n tick(s)", "ticks", 2), QStringLiteral("2 tick(s)"));
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QCOMPARE(QTimerThread::trUtf8("server time"), QStringLiteral("server time"));
    QT_WARNING_POP
#endif
}

void tst_Veltrac::versionHeader()
{
    // The project's version, as CMake passed it to this test.
    QCOMPARE(VELTRAC_VERSION_STRING, VELTRAC_PROJECT_VERSION);
    QCOMPARE(QStringLiteral("%1.%2.%3")
                 .arg(VELTRAC_VERSION_MAJOR)
                 .arg(VELTRAC_VERSION_MINOR)
                 .arg(VELTRAC_VERSION_PATCH),
             QStringLiteral(VELTRAC_PROJECT_VERSION));
    QCOMPARE(VELTRAC_VERSION,
             QT_VERSION_CHECK(VELTRAC_VERSION_MAJOR, VELTRAC_VERSION_MINOR, VELTRAC_VERSION_PATCH));
#if VELTRAC_VERSION < QT_VERSION_CHECK(1, 0, 0)
    QFAIL("usable in #if, against QT_VERSION_CHECK");
#endif
}

QTEST_GUILESS_MAIN(tst_Veltrac)
#include "tst_veltrac.moc"
