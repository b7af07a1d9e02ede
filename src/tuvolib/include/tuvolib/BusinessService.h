#pragma once
// The business-method service: a named method takes an XML parameter document and
// answers a result number (negative = failure), a message and rowset XML data.
#include <cfdata/recordset.h>
#include <tuvolib/tuvolib_export.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QWidget;
namespace cfserver {
class RowSink;
}

// The transport behind every call; the embedded server is one, a network client could be another.
// Receives rowset data as UTF-8 bytes, piece by piece as they arrive; false cancels the call. An empty
// piece carries nothing: a transport waiting on something else (a sign-in) asks with it whether the
// call is still wanted.
using TDataSink = std::function<bool(QByteArrayView piece)>;

class TUVOLIB_EXPORT IBusinessTransport {
public:
    virtual ~IBusinessTransport();
    // data receives rowset XML text (or is left empty); user is the signed-in user.
    virtual int call(const QString& method, const QString& document, QString& data, QString& message) = 0;
    // The same with the data handed to sink as UTF-8 bytes as they arrive (pieces of any size; none
    // when there is no data). A sink that answers false cancels: negative result. On a negative
    // result the pieces already handed over are no answer. The default runs call() and hands over
    // its text at once.
    virtual int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message);
    // The same with the rows handed to rows as values where the transport and the method can (the embedded
    // server's list), so that no rowset text is written and read again; other data goes to sink. The default
    // is callBytes.
    virtual int callRows(const QString& method, const QString& document, cfserver::RowSink& rows, const TDataSink& sink,
                         QString& message);
    // A transport of its own for one worker thread (made here, used only there), so that long calls
    // need not hold up the windows; null when calls must stay on this transport's thread (the default).
    virtual std::unique_ptr<IBusinessTransport> forWorkerThread();
};

// Connects the service for the signed-in user, to a database opened in this process (single user):
//   "sqlite:/path/file.db" or "postgresql://user@host:port/dbname" (password from PGPASSWORD or ~/.pgpass),
// which creates or migrates the schema; or to a network business server that signs the user in:
//   "cfbiz://HOST:PORT" (TLS) or "cfbiz+insecure://HOST:PORT" (plaintext, loopback only).
// False with *error on failure.
TUVOLIB_EXPORT bool ConnectBusinessService(const QString& url, const QString& user, QString* error = nullptr);

struct BusinessConnectOptions {
    QString caFile;        // cfbiz://: PEM of the server certificate's authority; empty: the system store
    QString password;      // cfbiz://: empty: the sign-in dialog asks (a GUI application is needed)
    int callTimeoutMs = 0; // cfbiz://: deadline of one call; 0: the default (60 s)
};
TUVOLIB_EXPORT bool ConnectBusinessService(const QString& url, const QString& user,
                                           const BusinessConnectOptions& options, QString* error = nullptr);
// Whether url names a network business server.
TUVOLIB_EXPORT bool IsNetworkServiceUrl(const QString& url);
TUVOLIB_EXPORT void DisconnectBusinessService();
TUVOLIB_EXPORT QString CurrentBusinessUser();
// "HOST:PORT" of the network business server connected to; empty for the embedded service.
TUVOLIB_EXPORT QString CurrentBusinessServer();
// Replaces the transport (tests: scripted responders, recorders wrapping the real one).
// Returns the previous one; the service owns what it holds.
TUVOLIB_EXPORT std::unique_ptr<IBusinessTransport> SetBusinessTransport(std::unique_ptr<IBusinessTransport> t);
TUVOLIB_EXPORT IBusinessTransport* CurrentBusinessTransport();

// Result of a call the server never answered: the session had expired and the user cancelled the
// sign-in. The message says so; nothing was checked or changed, so a caller must not read the
// failure as the server's "no" (a check that fails on it would tell the user something untrue).
inline constexpr int kCallNotAnswered = -1000;
TUVOLIB_EXPORT extern const char* const kCallNotAnsweredText; // UTF-8
// Whether the last business call of this thread ended with kCallNotAnswered.
TUVOLIB_EXPORT bool LastCallNotAnswered();

// 8-bit form: name and document in the host's code page (GBK); invalid sequences are refused.
TUVOLIB_EXPORT int BussinessMethod(const QByteArray& name, const QByteArray& document, QVariant& data,
                                   QString& message);
// UTF-16 form.
TUVOLIB_EXPORT int BussinessMethod(const QString& name, const QString& document, QVariant& data, QString& message);
// Data as UTF-8 bytes, whole or piece by piece (long lists, read as they arrive).
TUVOLIB_EXPORT int BussinessMethodBytes(const QString& name, const QString& document, QByteArray& data,
                                        QString& message);
TUVOLIB_EXPORT int BussinessMethodBytes(const QString& name, const QString& document, const TDataSink& sink,
                                        QString& message);

// Data text -> recordset; rs is reset (null) when the text does not convert. 8-bit text is GBK unless
// a UTF-8 byte-order mark or its XML declaration names another encoding.
TUVOLIB_EXPORT bool XmlToRecordSet(const QByteArray& gbkText, TRecordsetPtr& rs);
TUVOLIB_EXPORT bool XmlToRecordSet(const QString& text, TRecordsetPtr& rs);

// The user's rights on a window (bit 1 change, bit 2 delete), keyed by its class name.
TUVOLIB_EXPORT int GetFormGrantFunc(const QWidget* window);

// Entry of a host run-time library named the Windows way ("vqCommon.dll" -> libvqCommon.so),
// looked up beside the executable first, then on the normal search path. Null when absent; never throws.
TUVOLIB_EXPORT void* GetLibProcAddress(const QString& libraryName, const QString& entryName);

// Text made safe for an XML attribute value in double quotes (& < > " ' and line breaks);
// ordinary values are unchanged. For documents built from "%s" patterns.
TUVOLIB_EXPORT QString XmlEscapeAttr(const QString& value, bool escapeApostrophe = true);

// GBK helpers (iconv); ok is false on an invalid sequence.
TUVOLIB_EXPORT QString GbkToUnicode(const QByteArray& bytes, bool* ok = nullptr);
TUVOLIB_EXPORT QByteArray UnicodeToGbk(const QString& text, bool* ok = nullptr);
