#include <cfdata/xmltext.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/NetworkTransport.h>
#include <tuvolib/SignInDialog.h>

#include <cfbizclient/BizClient.h>

#include <cfdata/libloader.h>
#include <cfdata/rowsetxml.h>
#include <cfserver/ServerApi.h>

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <pugixml.hpp>

IBusinessTransport::~IBusinessTransport() = default;

const char* const kCallNotAnsweredText = "未重新登录，操作没有执行。您在窗口中输入的内容已保留，重新登录后可再试。";

std::unique_ptr<IBusinessTransport> IBusinessTransport::forWorkerThread()
{
    return nullptr;
}

int IBusinessTransport::callBytes(const QString& method, const QString& document, const TDataSink& sink,
                                  QString& message)
{
    QString text;
    const int result = call(method, document, text, message);
    if (result >= 0 && !text.isEmpty() && sink && !sink(text.toUtf8())) {
        message = QStringLiteral("已取消");
        return -1;
    }
    return result;
}

int IBusinessTransport::callRows(const QString& method, const QString& document, cfserver::RowSink& rows,
                                 const TDataSink& sink, QString& message)
{
    (void)rows;
    return callBytes(method, document, sink, message);
}

namespace {

// The embedded server: the process opens the database itself.
class EmbeddedTransport : public IBusinessTransport {
public:
    EmbeddedTransport(std::unique_ptr<cfserver::BusinessServer> server, QString url, QString user)
        : m_server(std::move(server)), m_url(std::move(url)), m_user(std::move(user))
    {
    }
    // A connection of its own, opened on the first call in the thread that makes it (a database
    // connection belongs to the thread that opened it).
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        return std::make_unique<EmbeddedTransport>(nullptr, m_url, m_user);
    }
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        if (!connected(message))
            return -1;
        return m_server->call(m_user, method, document, data, message);
    }
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        if (!connected(message))
            return -1;
        return m_server->callBytes(m_user, method, document, sink, message);
    }
    int callRows(const QString& method, const QString& document, cfserver::RowSink& rows, const TDataSink& sink,
                 QString& message) override
    {
        if (!connected(message))
            return -1;
        return m_server->callRows(m_user, method, document, rows, sink, message);
    }

private:
    bool connected(QString& message)
    {
        if (m_server)
            return true;
        auto server = std::make_unique<cfserver::BusinessServer>();
        QString why;
        if (!server->open(m_url, &why)) {
            message = why;
            return false;
        }
        m_server = std::move(server);
        return true;
    }
    std::unique_ptr<cfserver::BusinessServer> m_server;
    QString m_url;
    QString m_user;
};

std::unique_ptr<IBusinessTransport>& transport()
{
    static std::unique_ptr<IBusinessTransport> t;
    return t;
}

bool& lastNotAnswered()
{
    thread_local bool notAnswered = false;
    return notAnswered;
}

int noteAnswer(int result)
{
    lastNotAnswered() = result == kCallNotAnswered;
    return result;
}

QString& currentUser()
{
    static QString u;
    return u;
}

QString& currentServer()
{
    static QString s;
    return s;
}

} // namespace

bool LastCallNotAnswered()
{
    return lastNotAnswered();
}

QString GbkToUnicode(const QByteArray& bytes, bool* ok)
{
    QByteArray utf16;
    const bool good = cf::convertEncoding("UTF-16LE", "GBK", bytes.constData(), size_t(bytes.size()), utf16);
    if (ok)
        *ok = good;
    if (!good)
        return {};
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

QByteArray UnicodeToGbk(const QString& text, bool* ok)
{
    QByteArray out;
    const bool good = cf::convertEncoding("GBK", "UTF-16LE", reinterpret_cast<const char*>(text.utf16()),
                                          size_t(text.size()) * 2, out);
    if (ok)
        *ok = good;
    return good ? out : QByteArray();
}

QString XmlEscapeAttr(const QString& value, bool escapeApostrophe)
{
    QString out;
    out.reserve(value.size());
    cf::appendXmlEscaped(out, value, escapeApostrophe);
    return out;
}

bool IsNetworkServiceUrl(const QString& url)
{
    return url.startsWith(QLatin1String("cfbiz://")) || url.startsWith(QLatin1String("cfbiz+insecure://"));
}

namespace {

bool connectNetwork(const QString& url, const QString& user, const BusinessConnectOptions& options, QString* error)
{
    std::shared_ptr<cfnet::BizClient> client;
    auto attempt = [&](const QString& server, const QString& name, const QString& password, QString* why) {
        cfnet::ClientSettings settings;
        settings.server = server;
        settings.caFile = options.caFile;
        settings.callTimeoutMs = options.callTimeoutMs;
        // Plaintext only when the address says so (the dialog shows it with its cfbiz+insecure://).
        std::shared_ptr<cfnet::BizClient> c = cfnet::BizClient::create(settings, why);
        if (!c || !c->signIn(name, password, why))
            return false;
        client = std::move(c);
        return true;
    };
    QString why;
    // A malformed address or an unreadable CA file is said at once, before anyone types a password.
    cfnet::ClientSettings check;
    check.server = url;
    check.caFile = options.caFile;
    if (!cfnet::BizClient::create(check, &why)) {
        if (error)
            *error = why;
        return false;
    }
    if (!options.password.isEmpty()) {
        attempt(url, user, options.password, &why);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        TSignInDialog dlg;
        dlg.setServer(url.startsWith(QLatin1String("cfbiz://")) ? url.mid(8) : url);
        dlg.setUser(user);
        dlg.setAttempt(attempt);
        if (dlg.exec() != QDialog::Accepted)
            why = QStringLiteral("已取消登录");
    } else {
        why = QStringLiteral("连接业务服务器需要密码");
    }
    if (!client) {
        if (error)
            *error = why;
        return false;
    }
    currentUser() = client->user();
    transport() = cfnet::MakeNetworkTransport(std::move(client));
    currentServer() = url.mid(url.indexOf(QStringLiteral("://")) + 3).section(QLatin1Char('/'), 0, 0);
    return true;
}

} // namespace

bool ConnectBusinessService(const QString& url, const QString& user, QString* error)
{
    return ConnectBusinessService(url, user, BusinessConnectOptions(), error);
}

bool ConnectBusinessService(const QString& dbUrl, const QString& user, const BusinessConnectOptions& options,
                            QString* error)
{
    if (IsNetworkServiceUrl(dbUrl)) {
        DisconnectBusinessService();
        return connectNetwork(dbUrl, user, options, error);
    }
    auto server = std::make_unique<cfserver::BusinessServer>();
    QString why;
    if (!server->open(dbUrl, &why)) {
        if (error)
            *error = why;
        return false;
    }
    // The user must exist before anything is shown.
    QString data, message;
    if (server->call(user, QStringLiteral("SYS_ServerDate"), QStringLiteral("<param/>"), data, message) < 0) {
        if (error)
            *error = message;
        return false;
    }
    transport() = std::make_unique<EmbeddedTransport>(std::move(server), dbUrl, user);
    currentUser() = user;
    return true;
}

void DisconnectBusinessService()
{
    transport().reset();
    currentUser().clear();
    currentServer().clear();
}

QString CurrentBusinessServer()
{
    return currentServer();
}

QString CurrentBusinessUser()
{
    return currentUser();
}

std::unique_ptr<IBusinessTransport> SetBusinessTransport(std::unique_ptr<IBusinessTransport> t)
{
    std::unique_ptr<IBusinessTransport> old = std::move(transport());
    transport() = std::move(t);
    return old;
}

IBusinessTransport* CurrentBusinessTransport()
{
    return transport().get();
}

int BussinessMethod(const QString& name, const QString& document, QVariant& data, QString& message)
{
    data = QVariant();
    message.clear();
    lastNotAnswered() = false;
    IBusinessTransport* t = transport().get();
    if (!t) {
        message = QStringLiteral("业务服务尚未连接，无法调用业务方法[%1]").arg(name);
        return -1;
    }
    QString text;
    const int result = noteAnswer(t->call(name, document, text, message));
    data = QVariant(text);
    return result;
}

int BussinessMethodBytes(const QString& name, const QString& document, const TDataSink& sink, QString& message)
{
    message.clear();
    lastNotAnswered() = false;
    IBusinessTransport* t = transport().get();
    if (!t) {
        message = QStringLiteral("业务服务尚未连接，无法调用业务方法[%1]").arg(name);
        return -1;
    }
    return noteAnswer(t->callBytes(name, document, sink, message));
}

int BussinessMethodBytes(const QString& name, const QString& document, QByteArray& data, QString& message)
{
    data.clear();
    const int result = BussinessMethodBytes(
        name, document,
        [&data](QByteArrayView piece) {
            data += piece;
            return true;
        },
        message);
    if (result < 0)
        data.clear();
    return result;
}

int BussinessMethod(const QByteArray& name, const QByteArray& document, QVariant& data, QString& message)
{
    bool okName = false, okDoc = false;
    const QString wideName = GbkToUnicode(name, &okName);
    const QString wideDoc = GbkToUnicode(document, &okDoc);
    if (!okName || !okDoc) {
        data = QVariant();
        message = okName ? QStringLiteral("业务方法[%1]的参数含有无效的GBK字符").arg(wideName)
                         : QStringLiteral("业务方法名称含有无效的GBK字符");
        return -1;
    }
    return BussinessMethod(wideName, wideDoc, data, message);
}

bool XmlToRecordSet(const QString& text, TRecordsetPtr& rs)
{
    rs.reset();
    if (text.trimmed().isEmpty())
        return false;
    rs = RowsetXml::read(text);
    return bool(rs);
}

bool XmlToRecordSet(const QByteArray& gbkText, TRecordsetPtr& rs)
{
    rs.reset();
    // Host code-page text, unless a byte-order mark or the XML declaration says otherwise: bytes that
    // merely happen to be valid UTF-8 are still GBK ("目" in GBK is valid UTF-8 for another letter).
    QByteArray encoding = cf::declaredEncoding(gbkText);
    if (gbkText.startsWith("\xEF\xBB\xBF"))
        encoding = "UTF-8";
    if (encoding.isEmpty() || encoding == "GBK" || encoding == "GB2312" || encoding == "CP936")
        encoding = "GBK";
    QByteArray utf16;
    const QByteArray body = gbkText.startsWith("\xEF\xBB\xBF") ? gbkText.mid(3) : gbkText;
    if (!cf::convertEncoding("UTF-16LE", encoding.constData(), body.constData(), size_t(body.size()), utf16))
        return false;
    return XmlToRecordSet(QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2), rs);
}

int GetFormGrantFunc(const QWidget* window)
{
    if (!window)
        return 0;
    QVariant data;
    QString message;
    const QString doc = cf::FormatDocument(QStringLiteral("<param FormClass=\"%s\"/>"),
                                           {QString::fromLatin1(window->metaObject()->className())});
    if (BussinessMethod(QStringLiteral("SYS_FormGrant"), doc, data, message) < 0)
        return 0;
    const QByteArray utf8 = data.toString().toUtf8();
    pugi::xml_document xml;
    if (!xml.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8))
        return 0;
    for (pugi::xml_node n = xml.document_element().first_child(); n; n = n.next_sibling()) {
        if (qstrcmp(n.name(), "rs:data") == 0) {
            pugi::xml_node row = n.first_child();
            return row ? row.attribute("l_grant").as_int(0) : 0;
        }
    }
    return 0;
}

void* GetLibProcAddress(const QString& libraryName, const QString& entryName)
{
    return cf::findLibraryEntry(libraryName, entryName);
}
