#pragma once
// A business call answered with rowset data, read as the bytes arrive: on a worker thread with a
// connection of its own when the transport offers one (the windows stay responsive), otherwise on
// the caller's thread. It tells the count read so far, hands over the first rows before the rest,
// and can be given up.
#include "recordset.h"
#include "tuvolib_export.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class QThread;
class IBusinessTransport;

class TUVOLIB_EXPORT TRowsetLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstRows = 200; // more than a screen of any grid

    TRowsetLoader(QString method, QString document, QObject* parent = nullptr);
    ~TRowsetLoader() override; // gives up a call still running and waits for its thread

    // Starts the call; without a worker thread it has finished when this returns.
    void start();
    void cancel();
    bool isRunning() const;
    bool wasCancelled() const { return m_cancel.load(); }
    int rowsRead() const { return m_rows.load(); }

    // Once finished: the result (negative on failure and when given up), the message, the rows
    // (null when the answer held no rowset).
    int result() const;
    QString message() const;
    TRecordsetPtr recordset() const;
    // The first rows (a copy of their own), once firstRowsArrived was signalled.
    TRecordsetPtr firstRows() const;

signals:
    void firstRowsArrived();
    void progress(int rowsRead);
    void finished();

private:
    // On the worker thread (overlap: the pieces are read on a thread of their own while the next
    // ones arrive), or the caller's.
    void run(IBusinessTransport* transport, bool overlap);

    const QString m_method, m_document;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_rows{0};
    QThread* m_thread = nullptr; // owned; joined by the destructor
    mutable QMutex m_mutex;      // guards what follows, written by the worker
    TRecordsetPtr m_first, m_rs;
    int m_result = -1;
    QString m_message;
};
