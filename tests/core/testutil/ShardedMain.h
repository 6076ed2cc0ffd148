#pragma once

// QTEST_MAIN for a long test that CTest runs in shards side by side
// (qv_add_test ... SHARDS n): with QV_TEST_SHARD="k/n" in the environment the
// program runs every n-th of its test functions, from the k-th (k counts
// from 1), in the order they are declared, so that every function lands in
// exactly one shard, also one added later. Without it, it runs as QTEST_MAIN
// does.

#include <QApplication>
#include <QMetaMethod>
#include <QStringList>
#include <QTest>

#include <cstdio>

namespace coretest
{

// The test functions of a test object, as QtTest finds them: its private
// slots without arguments, but for the set-up and clean-up functions and the
// data functions.
inline QStringList testFunctions(const QMetaObject* meta)
{
    const QStringList special = {QStringLiteral("initTestCase"), QStringLiteral("cleanupTestCase"),
                                 QStringLiteral("init"), QStringLiteral("cleanup")};
    QStringList functions;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && !special.contains(name) &&
            !name.endsWith(QLatin1String("_data")))
            functions << name;
    }
    return functions;
}

inline int execShard(QObject* test, int argc, char** argv)
{
    const QByteArray shard = qgetenv("QV_TEST_SHARD");
    if (shard.isEmpty())
        return QTest::qExec(test, argc, argv);
    const QList<QByteArray> parts = shard.split('/');
    bool kOk = false;
    bool nOk = false;
    const int k = parts.size() == 2 ? parts.at(0).toInt(&kOk) : 0;
    const int n = parts.size() == 2 ? parts.at(1).toInt(&nOk) : 0;
    if (!kOk || !nOk || n < 1 || k < 1 || k > n) {
        std::fprintf(stderr, "QV_TEST_SHARD=\"%s\" is not k/n with 1 <= k <= n\n",
                     shard.constData());
        return 1;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QStringList functions = testFunctions(test->metaObject());
    QStringList picked;
    for (int i = k - 1; i < functions.size(); i += n)
        picked << functions.at(i);
    // No names at all would run every function.
    if (picked.isEmpty()) {
        std::printf("Shard %d of %d: no test function falls to it\n", k, n);
        return 0;
    }
    std::printf("Shard %d of %d: %s\n", k, n, qPrintable(picked.join(QLatin1Char(' '))));
    std::fflush(stdout);
    return QTest::qExec(test, arguments + picked);
}

} // namespace coretest

#define QV_TEST_MAIN_SHARDED(TestObject)                                                           \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return coretest::execShard(&tc, argc, argv);                                               \
    }
