// Fuzz target: parameter documents through the business-method call. Input: the method name, a line
// break, the user, a line break, the document. Every refusal carries a message and leaves the
// database as it was.
#include "fuzz_check.h"
#include <cfserver/ServerApi.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

namespace {

cfserver::BusinessServer& server()
{
    // In memory where the system offers it: the fuzzer's speed is the file system's.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/cf-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/cf-fuzz-XXXXXX"));
    static std::unique_ptr<cfserver::BusinessServer> s = [] {
        const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("fuzz.db"));
        QString error;
        if (!cfserver::InitDatabase(url, true, 0, &error)) {
            std::fprintf(stderr, "cannot create the database: %s\n", error.toUtf8().constData());
            std::abort();
        }
        auto out = std::make_unique<cfserver::BusinessServer>();
        if (!out->open(url, &error)) {
            std::fprintf(stderr, "cannot open the database: %s\n", error.toUtf8().constData());
            std::abort();
        }
        return out;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Left alive to the end of the process: Qt tears down its own state at exit.
    new QCoreApplication(*argc, *argv);
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype a = bytes.indexOf('\n');
    const qsizetype b = a < 0 ? -1 : bytes.indexOf('\n', a + 1);
    if (b < 0)
        return 0;
    const QString method = QString::fromUtf8(bytes.left(a));
    const QString user = QString::fromUtf8(bytes.mid(a + 1, b - a - 1));
    const QString document = QString::fromUtf8(bytes.mid(b + 1));
    cfserver::BusinessServer& s = server();
    const QString before = s.checksum();
    QString answer, message;
    const int result = s.call(user, method, document, answer, message);
    if (result < 0) {
        CF_FUZZ_CHECK(!message.trimmed().isEmpty(), method);
        CF_FUZZ_CHECK(s.checksum() == before, method + QStringLiteral(": ") + message);
    }
    return 0;
}
