// cfbiz call over the network: signs in to a business server, runs one method, signs out.
#include "BizClient.h"
#include "Command.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace cfbiz {

namespace {

// The password from CFBIZ_PASSWORD, else asked on the terminal without echo. False when neither.
bool readPassword(QString* password)
{
    // A variable that is set but empty still counts as given: the password is then empty and
    // nothing is asked.
    if (qEnvironmentVariableIsSet("CFBIZ_PASSWORD")) {
        *password = qEnvironmentVariable("CFBIZ_PASSWORD");
        return true;
    }
    // askHidden reads standard input, so without a terminal it would swallow piped data as the
    // password.
    if (!isatty(STDIN_FILENO))
        return false;
    *password = askHidden(QStringLiteral("密码："));
    return true;
}

} // namespace

void printAnswer(const Options& o, int result, const QString& message, const QString& data)
{
    if (o.json) {
        QJsonObject obj;
        obj.insert(QStringLiteral("result"), result);
        obj.insert(QStringLiteral("message"), message);
        obj.insert(QStringLiteral("data"), data);
        print(stdout, QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        // The message and data go in with one arg call, so a %3 within the message stays as it is.
        print(stdout, QStringLiteral("result: %1\nmessage: %2\ndata:\n%3\n").arg(result).arg(message, data));
    }
}

// Returns 2 when the run cannot start (wrong arguments, no client, no password), 1 when sign-in or
// the connection fails or the method answers a negative result, and 0 otherwise.
int runRemoteCall(Options& o)
{
    cfnet::ClientSettings settings;
    settings.server = o.server;
    settings.caFile = o.ca;
    settings.insecure = takeFlag(o.args, QStringLiteral("--insecure"));
    if (o.args.contains(QLatin1String("--timeout"))) {
        bool ok = false;
        const double seconds = takeOption(o.args, QStringLiteral("--timeout")).toDouble(&ok);
        if (!ok || seconds <= 0)
            return usage();
        settings.callTimeoutMs = int(seconds * 1000);
    }
    // With the options gone, exactly the command word, the method and the document must remain.
    if (o.args.size() != 3 || o.user.isEmpty())
        return usage();
    QString error;
    // The client is created before the password is asked, so that bad settings are reported before
    // anyone has to type.
    std::unique_ptr<cfnet::BizClient> client = cfnet::BizClient::create(settings, &error);
    if (!client) {
        print(stderr, error + QLatin1Char('\n'));
        return 2;
    }
    QString password;
    if (!readPassword(&password)) {
        print(stderr, QStringLiteral("需要密码：请在终端上运行，或设置环境变量 CFBIZ_PASSWORD\n"));
        return 2;
    }
    if (!client->signIn(o.user, password, &error)) {
        print(stderr, QStringLiteral("登录失败：%1\n").arg(error));
        return 1;
    }
    QString data, message;
    cfnet::Failure failure = cfnet::Failure::None;
    const int result = client->call(o.args[1], o.args[2], data, message, &failure);
    // Signing out comes before the outcome is examined, so both the failure path and the normal
    // path go through it.
    client->signOut();
    // A failure here means there is no business answer to print. A negative result without a
    // failure is an answer: it is printed and only changes the exit code.
    if (failure != cfnet::Failure::None) {
        print(stderr, message + QLatin1Char('\n'));
        return 1;
    }
    printAnswer(o, result, message, data);
    return result < 0 ? 1 : 0;
}

} // namespace cfbiz
