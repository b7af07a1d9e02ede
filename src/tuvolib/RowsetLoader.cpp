/*
 * Runs one business call and parses its rowset while it arrives. Given a transport for a worker
 * thread, start runs the call there, with receiving and parsing on separate threads joined by a
 * bounded queue; otherwise everything happens in the caller. The first rows are published early,
 * and the result, message and recordset are stored under the mutex before finished is emitted.
 * Cancelling only sets a flag, which is checked around each piece.
 */
#include "RowsetLoader.h"

#include "BusinessService.h"
#include "rowsetxml.h"

#include <QThread>
#include <QWaitCondition>
#include <deque>
#include <thread>

TRowsetLoader::TRowsetLoader(QString method, QString document, QObject* parent)
    : QObject(parent), m_method(std::move(method)), m_document(std::move(document))
{
}

TRowsetLoader::~TRowsetLoader()
{
    // Set before waiting, or the wait could last as long as the whole call. The thread uses this
    // object's members, so it must end first.
    m_cancel = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void TRowsetLoader::start()
{
    IBusinessTransport* t = CurrentBusinessTransport();
    if (!t) {
        QMutexLocker lock(&m_mutex);
        m_message = QStringLiteral("业务服务尚未连接，无法调用业务方法[%1]").arg(m_method);
        // Released before the signal: a directly connected slot that calls message() would
        // otherwise block on the same mutex.
        lock.unlock();
        emit finished();
        return;
    }
    // Set before the thread starts, so isRunning() cannot report false for a call that has yet to
    // begin.
    m_running = true;
    std::unique_ptr<IBusinessTransport> own = t->forWorkerThread();
    if (!own) {
        run(t, false);
        return;
    }
    // The function object owns the transport, which therefore lives as long as the run that uses
    // it.
    m_thread = QThread::create(
        [this, worker = std::shared_ptr<IBusinessTransport>(std::move(own))] { run(worker.get(), true); });
    m_thread->start();
}

void TRowsetLoader::cancel()
{
    m_cancel = true;
}

bool TRowsetLoader::isRunning() const
{
    return m_running.load();
}

namespace {

// Pieces handed from the thread that receives them to the one that reads them, so that reading
// overlaps receiving; at most a few megabytes wait, then the receiver waits.
class PiecePipe {
public:
    bool push(QByteArrayView piece, const std::atomic<bool>& stop)
    {
        // The limit is checked before the piece is added, so the queue can exceed it by one piece:
        // at exactly 8 MiB waiting, another 1 MiB still enters. The wait is timed because cancel()
        // sets a flag without waking anyone; it is noticed after about 50 ms.
        QMutexLocker lock(&m_mutex);
        while (m_queued > kMaxQueued && !stop.load() && !m_closed)
            m_space.wait(&m_mutex, 50);
        if (stop.load() || m_closed)
            return false;
        // Copied, since the reader takes the bytes after this call has returned.
        m_pieces.emplace_back(piece.data(), piece.size());
        m_queued += piece.size();
        m_ready.wakeOne();
        return true;
    }
    // False once the sender is done and nothing is left.
    bool pop(QByteArray& piece)
    {
        QMutexLocker lock(&m_mutex);
        // Pieces still queued when the sender finishes are handed out before the end is reported.
        while (m_pieces.empty() && !m_done)
            m_ready.wait(&m_mutex);
        if (m_pieces.empty())
            return false;
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_queued -= piece.size();
        m_space.wakeOne();
        return true;
    }
    void finish()
    {
        QMutexLocker lock(&m_mutex);
        m_done = true;
        m_ready.wakeAll();
    }
    void close() // the reader gave up: the sender stops
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        m_space.wakeAll();
    }

private:
    static constexpr qsizetype kMaxQueued = 8 << 20;
    QMutex m_mutex;
    QWaitCondition m_ready, m_space;
    std::deque<QByteArray> m_pieces;
    qsizetype m_queued = 0;
    bool m_done = false, m_closed = false;
};

} // namespace

void TRowsetLoader::run(IBusinessTransport* transport, bool overlap)
{
    RowsetXml::StreamReader reader;
    bool firstSent = false;
    // One piece into the reader; false when it cannot be a rowset or the load was given up.
    const auto read = [&](QByteArrayView piece) {
        if (m_cancel.load() || !reader.feed(piece))
            return false;
        m_rows = reader.rowCount();
        if (!firstSent && reader.rowCount() > 0) {
            // Sent as soon as one row is complete, so the copy may hold fewer than kFirstRows. The
            // lock ends before the signal so that a slot can call firstRows().
            TRecordsetPtr first = reader.copyOfFirstRows(kFirstRows);
            {
                QMutexLocker lock(&m_mutex);
                m_first = std::move(first);
            }
            firstSent = true;
            emit firstRowsArrived();
        }
        emit progress(reader.rowCount());
        return !m_cancel.load();
    };
    QString message;
    int result;
    if (overlap) {
        PiecePipe pipe;
        std::thread reading([&] {
            QByteArray piece;
            while (pipe.pop(piece))
                if (!read(piece)) {
                    pipe.close();
                    break;
                }
        });
        result = transport->callBytes(
            m_method, m_document, [&](QByteArrayView piece) { return pipe.push(piece, m_cancel); }, message);
        // Needed after a failed call too: without it the reading thread would wait in pop forever.
        // The join must then come before reader is used here.
        pipe.finish();
        reading.join();
    } else {
        result = transport->callBytes(m_method, m_document, read, message);
    }
    TRecordsetPtr rs;
    // Checked first, because unreadable data also makes the sink answer false, which a transport
    // may report as a cancelled call; the parse error is the real cause.
    if (!reader.error().isEmpty()) {
        result = -1;
        message = QStringLiteral("业务方法[%1]的数据无法读取：%2").arg(m_method, reader.error());
    } else if (m_cancel.load()) {
        result = -1;
        message = QStringLiteral("已取消");
    } else if (result >= 0) {
        rs = reader.finish(); // null when the answer held no rowset, as before
    }
    {
        QMutexLocker lock(&m_mutex);
        m_result = result;
        m_message = message;
        m_rs = std::move(rs);
    }
    // Cleared after the results are stored and before the signal, so a slot of finished sees
    // isRunning() false and the final values.
    m_running = false;
    emit finished();
}

int TRowsetLoader::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

QString TRowsetLoader::message() const
{
    QMutexLocker lock(&m_mutex);
    return m_message;
}

TRecordsetPtr TRowsetLoader::recordset() const
{
    QMutexLocker lock(&m_mutex);
    return m_rs;
}

TRecordsetPtr TRowsetLoader::firstRows() const
{
    QMutexLocker lock(&m_mutex);
    return m_first;
}
