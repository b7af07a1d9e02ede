#pragma once
// A demo database on SQLite for one test program, the service connected to it as a chosen user, and
// recorders: the documents that reach the server (the real transport wrapped), the message boxes and
// the wait-window texts.
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/WaitForm.h>
#include <vqlib/vqMsgBox.h>

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace cflisttest {

struct Call {
    QString method;
    QString document;
    int result;
};

// Passes every call on to the real transport and keeps what went through.
class RecordingTransport : public IBusinessTransport {
public:
    std::unique_ptr<IBusinessTransport> inner;
    QList<Call> calls;
    // Methods answered with a failure and this message instead of reaching the server.
    QHash<QString, QString> failing;
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        if (failing.contains(method)) {
            message = failing.value(method);
            calls.append({method, document, -1});
            return -1;
        }
        const int r = inner->call(method, document, data, message);
        calls.append({method, document, r});
        return r;
    }
    QList<Call> callsOf(const QString& method) const
    {
        QList<Call> out;
        for (const Call& c : calls)
            if (c.method == method)
                out << c;
        return out;
    }
};

struct Box {
    QString text;
    QString title;
    int flags;
};

class DemoDatabase {
public:
    DemoDatabase()
    {
        m_url = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        m_ok = cfserver::InitDatabase(m_url, true, 0, &error);
        m_error = error;
    }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString url() const { return m_url; }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_url;
    QString m_error;
    bool m_ok = false;
};

// Signs in as user and wraps the transport; the recorder is owned by the service.
inline RecordingTransport* SignIn(const DemoDatabase& db, const QString& user)
{
    QString error;
    if (!ConnectBusinessService(db.url(), user, &error)) {
        ADD_FAILURE() << "connect: " << error.toStdString();
        return nullptr;
    }
    auto rec = std::make_unique<RecordingTransport>();
    RecordingTransport* r = rec.get();
    r->inner = SetBusinessTransport(std::move(rec));
    return r;
}

// Message boxes answered by the test (1 = OK unless told otherwise) and kept.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = 1) : m_answer(answer)
    {
        m_prev = vqSetMsgBoxResponder([this](const QString& text, const QString& title, int flags) {
            boxes.append({text, title, flags});
            return m_answer;
        });
    }
    ~BoxRecorder() { vqSetMsgBoxResponder(m_prev); }
    void setAnswer(int a) { m_answer = a; }
    QList<Box> boxes;

private:
    int m_answer;
    TMsgBoxResponder m_prev;
};

} // namespace cflisttest
