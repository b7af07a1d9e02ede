#pragma once
// A business call answered with rowset data, read as the bytes arrive: on a worker thread with a
// connection of its own when the transport offers one (the windows stay responsive), otherwise on
// the caller's thread. It tells the count read so far, hands over the rows read so far while the
// rest arrive, and can be given up.
#include <cfdata/recordset.h>
#include <tuvolib/tuvolib_export.h>

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;
class IBusinessTransport;
namespace RowsetXml {
class StreamReader;
}

class TUVOLIB_EXPORT TRowsetLoader : public QObject {
    Q_OBJECT
public:
    TRowsetLoader(QString method, QString document, QObject* parent = nullptr);
    ~TRowsetLoader() override; // gives up a call still running and waits for its thread

    // Starts the call; without a worker thread it has finished when this returns.
    void start();
    void cancel();
    bool isRunning() const;
    bool wasCancelled() const { return m_cancel.load(); }
    int rowsRead() const { return m_rows.load(); }

    // Once finished: the result (negative on failure and when given up), the message, the rows
    // (null when the answer held no rowset, and when rows were handed over: see takeRecordset).
    int result() const;
    QString message() const;
    TRecordsetPtr recordset() const;
    // While the load runs: the rows read since the last call moved to `rows`, a recordset of the
    // caller's own (made by the first call that finds rows) that grows as they arrive; the loader
    // keeps no copy. Returns how many were appended (0 once finished: take takeRecordset() then).
    int appendArrivedRows(TRecordsetPtr& rows);
    // Once finished, the whole set: when rows went to `rows` by appendArrivedRows, the rest are
    // appended and `rows` is the set (its views rebuilt); otherwise recordset().
    TRecordsetPtr takeRecordset(TRecordsetPtr& rows);

signals:
    void firstRowsArrived(); // rows are there to take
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
    // The reader of the answer, fed by the worker; held only for one slice of a piece, so that
    // taking the rows read so far waits little.
    QMutex m_readMutex;
    std::atomic<int> m_takers{0}; // calls of appendArrivedRows waiting for m_readMutex
    std::unique_ptr<RowsetXml::StreamReader> m_reader;
    bool m_restWaits = false; // (m_readMutex) a complete set's last rows wait in m_reader for takeRecordset
    mutable QMutex m_mutex;   // guards what follows, written by the worker
    TRecordsetPtr m_rs;
    int m_result = -1;
    QString m_message;
};
