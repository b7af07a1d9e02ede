// cfbiz: creates or migrates a database and runs business methods, for administrators and scripts.
#include "AnswerOutput.h"
#include "Caller.h"
#include "Command.h"
#include <cfdata/xmltext.h>
#include <cfserver/ServerApi.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

namespace cfbiz {

namespace {

// main finds the command here by its first word and calls its function, and usage() prints the
// entries in this order. A final true sets databaseOnly, which makes main refuse the command with
// --server. The history entry lacks it although its prune form is listed with --db alone, because
// the mark holds for a whole command and the other forms of history do run over a server.
const Command kCommands[] = {
    {"init", "--db URL init [--demo] [--rules N]", runInit, true},
    {"call",
     "--db URL --user NAME call METHOD DOCUMENT [--json]\n"
     "--server HOST:PORT [--ca FILE] [--insecure] [--timeout SECONDS] --user NAME call METHOD DOCUMENT [--json]",
     runCall},
    {"history",
     "--db URL --user NAME history --fund CODE|<全部> [--rule ID] [--from yyyy-MM-dd] [--to yyyy-MM-dd] [--json]\n"
     "--server HOST:PORT --user NAME history --fund CODE|<全部> [--rule ID] [--from yyyy-MM-dd] [--to yyyy-MM-dd] "
     "[--json]\n"
     "--db URL --user NAME history prune --before yyyy-MM-dd [--json]",
     runHistory},
    {"import",
     "--db URL --user NAME import FILE.xlsx [--fund CODE] [--dry-run] [--passing]\n"
     "--server HOST:PORT --user NAME import FILE.xlsx [--fund CODE] [--dry-run] [--passing]",
     runImport},
    {"user",
     "--db URL user add NAME [--name 姓名] [--super] [--password-stdin]\n"
     "--db URL user passwd NAME [--password-stdin]\n"
     "--db URL user disable|enable NAME\n"
     "--db URL user list [--json]",
     runUser, true},
    {"check", "--db URL check [--json]              (列出不再通过检查的已存规则和含有不允许字符的文本)", runCheck,
     true},
    {"grant",
     "--db URL grant USER FUND BITS            (账套权限：0 查看，1 修改，2 删除，3 修改和删除)\n"
     "--db URL grant USER window CLASS BITS",
     runGrant, true},
    {"book",
     "--db URL book add CODE NAME [--full-name 全称] [--type 管理账套|侧袋账套]\n"
     "--db URL book rename CODE NAME [--full-name 全称] [--type 管理账套|侧袋账套]\n"
     "--db URL book remove CODE            (账套中还有规则时不能删除)\n"
     "--db URL book param CODE NAME VALUE  (如 FYJS_GLRFXZBJBL 管理人风险准备金比例)\n"
     "--db URL book list [--json]",
     runBook, true},
    {"subjects",
     "--db URL subjects import --fund CODE [--levels 4-2-2-2] [--force] FILE.csv|FILE.xlsx\n"
     "--db URL subjects list --fund CODE [--json]\n"
     "--db URL subjects copy --from CODE --to CODE [--force]",
     runSubjects, true},
    {"dict",
     "--db URL dict list [NAME] [--json]\n"
     "--db URL dict set NAME CODE CAPTION",
     runDict, true},
    {"methods", "methods [METHOD] [--json]    (业务方法、参数、调用者和示例)", runMethods},
    {"calendar",
     "--db URL --user NAME calendar import --type CODE [--holidays] [--years YYYY[,YYYY]] FILE.csv|FILE.xlsx\n"
     "--db URL --user NAME calendar list [--type CODE] [--json]\n"
     "--server HOST:PORT --user NAME calendar import --type CODE [--holidays] [--years YYYY[,YYYY]] "
     "FILE.csv|FILE.xlsx\n"
     "--server HOST:PORT --user NAME calendar list [--type CODE] [--json]",
     runCalendar},
    {"balances",
     "--db URL --user NAME balances import --fund CODE --date yyyy-MM-dd FILE.csv|FILE.xlsx\n"
     "--db URL --user NAME balances list --fund CODE [--date yyyy-MM-dd] [--json]\n"
     "--server HOST:PORT --user NAME balances import|list ...（同上）",
     runBalances},
    {"preview",
     "--db URL --user NAME preview --fund CODE [--rule ID] [--date yyyy-MM-dd] [--json]\n"
     "--server HOST:PORT --user NAME preview --fund CODE [--rule ID] [--date yyyy-MM-dd] [--json]",
     runPreview},
};

} // namespace

// Writes UTF-8 whatever the locale is. The length is passed along, so a zero byte in the text does
// not end the output early.
void print(FILE* f, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
}

// Success goes to stdout with exit code 0, an error to stderr with 1. Wrong usage is kept apart
// from failed work by the code 2 that usage() and refuseServer() return.
int outcome(bool ok, const QString& error, const QString& success)
{
    print(ok ? stdout : stderr, (ok ? success : error) + QLatin1Char('\n'));
    return ok ? 0 : 1;
}

int usage()
{
    QString text = QStringLiteral("用法:\n");
    for (const Command& c : kCommands) {
        // One entry can hold several forms separated by line ends; splitting them lets each line
        // get its own "cfbiz" prefix.
        for (const QString& line : QString::fromUtf8(c.usage).split(QLatin1Char('\n')))
            text += QStringLiteral("  cfbiz ") + line + QLatin1Char('\n');
    }
    text +=
        QStringLiteral("URL: sqlite:路径 或 postgresql://用户@主机:端口/数据库（密码取自 PGPASSWORD 或 .pgpass）\n");
    text += QStringLiteral(
        "--server: 经网络连接业务服务器（TLS；--ca 指定签发服务器证书的 CA，缺省用系统证书库；"
        "--insecure 或 cfbiz+insecure://主机:端口 为不加密连接，只限本机；--timeout 为每次调用的时限，秒）。"
        "密码取自 CFBIZ_PASSWORD，否则在终端上询问。"
        "call、history、import、calendar、balances、preview 可用 --server 代替 --db；"
        "init、user、grant、book、subjects、dict、history prune 直接操作数据库，只能用 --db\n");
    print(stderr, text);
    return 2;
}

// Removes the name together with its value, so [user, add, x, --name, N] becomes [user, add, x].
// When the name comes last without a value, the result is empty and the name stays in args, where
// a count check by the caller can reject it.
QString takeOption(QStringList& args, const QString& name)
{
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return {};
    QString value = args[i + 1];
    args.remove(i, 2);
    return value;
}

QString readLine(FILE* in)
{
    QByteArray line;
    // c is an int so that EOF differs from the byte 0xFF. The bytes are collected first and
    // decoded together, as a UTF-8 character can span several of them. Input that ends without a
    // line end gives what was read so far, possibly nothing.
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        line += char(c);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Turns off the terminal's echo while one line is read. When standard input is not a terminal,
// tcgetattr fails and the line is read without changing any settings.
QString askHidden(const QString& prompt)
{
    termios saved{};
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The prompt goes to stderr, so it does not mix with results on stdout.
    print(stderr, prompt);
    std::fflush(stderr);
    QString line = readLine(stdin);
    // Terminal settings outlive the process, so without this step the shell would go on without
    // echo.
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter key was not echoed either; this moves the cursor to a new line.
    print(stderr, QStringLiteral("\n"));
    return line;
}

int refuseServer(const QString& command)
{
    print(
        stderr,
        QStringLiteral("cfbiz %1 直接操作数据库，不能经 --server 运行：请用 --db URL 连接数据库后运行\n").arg(command));
    return 2;
}

bool takeFlag(QStringList& args, const QString& name)
{
    // Removes repeated flags too, so that giving one twice does not upset the later argument
    // count.
    return args.removeAll(name) > 0;
}

// Prints the error itself, so callers just return 1 when it gives false.
bool openServer(const Options& o, cfserver::BusinessServer& server)
{
    QString error;
    if (server.open(o.db, &error))
        return true;
    print(stderr, error + QLatin1Char('\n'));
    return false;
}

// Prefers the --user name, then the system account of the effective user, then "cfbiz". The first
// two are cut to 32 characters.
QString actorOf(const Options& o)
{
    if (!o.user.isEmpty())
        return o.user.left(32);
    // getpwuid returns null when the user id has no account entry, hence the fallback.
    const passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name).left(32) : QStringLiteral("cfbiz");
}

int runInit(Options& o)
{
    QStringList& a = o.args;
    const bool demo = takeFlag(a, QStringLiteral("--demo"));
    int rules = 0;
    // Asking contains first tells a missing option, which leaves rules at 0, from one without a
    // number: takeOption then gives an empty text, toInt fails and usage() is shown.
    if (a.contains(QLatin1String("--rules"))) {
        bool ok = false;
        rules = takeOption(a, QStringLiteral("--rules")).toInt(&ok);
        if (!ok || rules < 0)
            return usage();
    }
    // Once the options are gone just the word init may be left, so a mistyped option ends here and
    // not in InitDatabase.
    if (o.db.isEmpty() || a.size() != 1)
        return usage();
    QString error;
    if (!cfserver::InitDatabase(o.db, demo, rules, &error)) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    print(stdout, QStringLiteral("数据库已就绪\n"));
    return 0;
}

int runCall(Options& o)
{
    // The three arguments are the command word, the method and the document.
    if (!o.hasCaller() || o.args.size() != 3 || o.user.isEmpty())
        return usage();
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    // A long answer goes out as it comes (a list of a million rules would otherwise be held several times over).
    AnswerOutput out(stdout, o.json);
    QString message;
    bool channelFailed = false;
    bool written = true;
    // The result of add is both stored and returned: the return value tells callStreamed whether
    // the piece was written, and written keeps the failure for the check below.
    const int result = caller->callStreamed(
        o.args[1], o.args[2], [&](QByteArrayView piece) { return written = out.add(piece); }, message, &channelFailed);
    // A failed write is checked first, so it is reported with its own error even if channelFailed
    // is set as well.
    if (!written) {
        print(stderr, out.error() + QLatin1Char('\n'));
        return 1;
    }
    if (channelFailed) {
        print(stderr, message + QLatin1Char('\n'));
        return 1;
    }
    if (!out.finish(result, message)) {
        print(stderr, out.error() + QLatin1Char('\n'));
        return 1;
    }
    // The method's own failure comes last, after finish has been given result and message. A hint
    // goes to stderr, which keeps stdout to the answer.
    if (result < 0) {
        if (const QString hint = callHint(o.args[1], message); !hint.isEmpty())
            print(stderr, hint + QLatin1Char('\n'));
    }
    return result < 0 ? 1 : 0;
}

} // namespace cfbiz

int main(int argc, char** argv)
{
    using namespace cfbiz;
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Options handled here may stand before or after the command word, and a repeated one
        // overwrites the earlier value. One that needs a value but comes last falls through to
        // o.args like an unknown word, left for the command to judge.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--db") && hasValue)
            o.db = args[++i];
        else if (a == QLatin1String("--user") && hasValue)
            o.user = args[++i];
        else if (a == QLatin1String("--server") && hasValue)
            o.server = args[++i];
        else if (a == QLatin1String("--ca") && hasValue)
            o.ca = args[++i];
        else if (a == QLatin1String("--insecure"))
            o.insecure = true;
        else if (a == QLatin1String("--timeout") && hasValue)
            o.timeout = args[++i];
        else if (a == QLatin1String("--json"))
            o.json = true;
        else
            o.args.append(a);
    }
    if (o.args.isEmpty())
        return usage();
    for (const Command& c : kCommands) {
        if (o.args[0] != QLatin1String(c.name))
            continue;
        // Checked before the command runs, so a given --server is not silently ignored.
        if (c.databaseOnly && !o.server.isEmpty())
            return refuseServer(QLatin1String(c.name));
        return c.run(o);
    }
    return usage();
}
