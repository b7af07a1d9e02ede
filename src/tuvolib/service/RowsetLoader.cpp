#include <tuvolib/RowsetLoader.h>

#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>

#include <QElapsedTimer>
#include <QThread>
#include <QWaitCondition>
#include <deque>
#include <functional>
#include <thread>

TRowsetLoader::TRowsetLoader(QString method, QString document, QObject* parent)
    : QObject(parent), m_method(std::move(method)), m_document(std::move(document)),
      m_reader(std::make_unique<RowsetXml::StreamReader>())
{
}

TRowsetLoader::~TRowsetLoader()
{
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
        lock.unlock();
        emit finished();
        return;
    }
    m_running = true;
    std::unique_ptr<IBusinessTransport> own = t->forWorkerThread();
    if (!own) {
        run(t, false);
        return;
    }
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
        QMutexLocker lock(&m_mutex);
        while (m_queued > kMaxQueued && !stop.load() && !m_closed)
            m_space.wait(&m_mutex, 50);
        if (stop.load() || m_closed)
            return false;
        m_pieces.emplace_back(piece.data(), piece.size());
        m_queued += piece.size();
        m_ready.wakeOne();
        return true;
    }
    // False once the sender is done and nothing is left.
    bool pop(QByteArray& piece)
    {
        QMutexLocker lock(&m_mutex);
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

// Rows the transport hands over as values, straight into the reader: no rowset text is written and read again.
// The reader is held for a batch of rows at a time, so that taking the rows read so far waits little.
class ValueRows final : public cfserver::RowSink {
public:
    ValueRows(RowsetXml::StreamReader& reader, QMutex& mutex, const std::atomic<int>& takers,
              const std::atomic<bool>& cancel, std::function<void(int rows)> arrived)
        : m_reader(reader), m_mutex(mutex), m_takers(takers), m_cancel(cancel), m_arrived(std::move(arrived))
    {
    }
    ~ValueRows() override { release(); }

    void addField(const QString& name, Type type, int maxLength) override
    {
        QMutexLocker lock(&m_mutex);
        m_started = true;
        m_types.push_back(type);
        switch (type) {
        case Type::Int:
            m_reader.addField(name, TFieldType::Integer);
            break;
        case Type::Text:
            m_reader.addField(name, TFieldType::WideString, maxLength > 0 ? maxLength : cfserver::kDefaultTextLength);
            break;
        case Type::DateTime:
            m_reader.addField(name, TFieldType::DateTime);
            break;
        case Type::Money:
            m_reader.addField(name, TFieldType::Currency);
            break;
        }
    }

    bool row(const cfserver::RowValue* values) override
    {
        if (!m_locked) {
            if (m_cancel.load())
                return false;
            m_mutex.lock();
            m_locked = true;
            m_held.start();
        }
        m_reader.beginRow();
        for (size_t f = 0; f < m_types.size(); ++f) {
            const cfserver::RowValue& v = values[f];
            bool ok = true;
            switch (v.kind) {
            case cfserver::RowValue::Kind::Null:
                m_reader.setNull();
                break;
            case cfserver::RowValue::Kind::Int:
                ok = m_reader.setInt(v.number);
                break;
            case cfserver::RowValue::Kind::Text:
                ok = m_reader.setText(v.text);
                break;
            case cfserver::RowValue::Kind::DateTime:
                if (v.text.isEmpty()) // no date, as the rowset text gives it
                    m_reader.setNull();
                else
                    ok = m_reader.setValueText(v.text);
                break;
            case cfserver::RowValue::Kind::Money:
                ok = m_reader.setValueText(cf::amountText(v.number));
                break;
            }
            if (!ok)
                return false;
        }
        m_reader.endRow();
        // Let go after a batch, or sooner when the rows come slowly (a database across the network).
        if (++m_inBatch == kBatch || (m_inBatch % 64 == 0 && m_held.elapsed() >= kMaxHoldMs))
            release();
        return !m_cancel.load();
    }

    // After the call: the set is complete when the call succeeded with rows of its own.
    void finish(bool complete)
    {
        if (complete && m_started) {
            if (!m_locked) {
                m_mutex.lock();
                m_locked = true;
            }
            m_reader.endRows();
        }
        release();
    }

private:
    static constexpr int kBatch = 1024;
    static constexpr qint64 kMaxHoldMs = 5; // what appendArrivedRows may wait
    void release()
    {
        if (!m_locked)
            return;
        const int rows = m_reader.rowCount();
        m_mutex.unlock();
        m_locked = false;
        m_inBatch = 0;
        // The mutex is not fair: let the window take the rows before locking again.
        while (m_takers.load() > 0)
            QThread::yieldCurrentThread();
        m_arrived(rows);
    }
    RowsetXml::StreamReader& m_reader;
    QMutex& m_mutex;
    const std::atomic<int>& m_takers;
    const std::atomic<bool>& m_cancel;
    std::function<void(int rows)> m_arrived;
    std::vector<Type> m_types;
    bool m_started = false, m_locked = false;
    QElapsedTimer m_held; // since the reader was taken
    int m_inBatch = 0;
};

} // namespace

void TRowsetLoader::run(IBusinessTransport* transport, bool overlap)
{
    bool firstSent = false;
    // One piece into the reader, a slice at a time; false when it cannot be a rowset or the load
    // was given up.
    const auto arrived = [&](int rows) {
        m_rows = rows;
        if (!firstSent && rows > 0) {
            firstSent = true;
            emit firstRowsArrived();
        }
        emit progress(rows);
    };
    const auto read = [&](QByteArrayView piece) {
        constexpr qsizetype kSlice = 64 << 10; // ~0.2 ms of reading: what appendArrivedRows may wait
        int rows = 0;
        for (qsizetype at = 0; at < piece.size(); at += kSlice) {
            if (m_cancel.load())
                return false;
            QMutexLocker lock(&m_readMutex);
            if (!m_reader->feed(piece.sliced(at, std::min(kSlice, piece.size() - at))))
                return false;
            rows = m_reader->rowCount();
            lock.unlock();
            // The mutex is not fair: let the window take the rows before locking again, or it may
            // wait for many slices.
            while (m_takers.load() > 0)
                QThread::yieldCurrentThread();
        }
        if (piece.isEmpty()) {
            QMutexLocker lock(&m_readMutex);
            rows = m_reader->rowCount();
        }
        arrived(rows);
        return !m_cancel.load();
    };
    ValueRows values(*m_reader, m_readMutex, m_takers, m_cancel, arrived);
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
        result = transport->callRows(
            m_method, m_document, values, [&](QByteArrayView piece) { return pipe.push(piece, m_cancel); }, message);
        pipe.finish();
        reading.join();
    } else {
        result = transport->callRows(m_method, m_document, values, read, message);
    }
    values.finish(result >= 0);
    TRecordsetPtr rs;
    QMutexLocker readLock(&m_readMutex);
    QString broken = m_reader->error();
    if (broken.isEmpty() && m_cancel.load()) {
        result = -1;
        message = QStringLiteral("已取消");
    } else if (broken.isEmpty() && result >= 0) {
        // Null when the answer held no rowset, as before; a rowset that broke off is a failure.
        const bool started = m_reader->started();
        rs = m_reader->finish(&broken);
        if (rs || !started)
            broken.clear();
    }
    if (!broken.isEmpty()) {
        result = -1;
        message = QStringLiteral("业务方法[%1]的数据无法读取：%2").arg(m_method, broken);
    }
    // Rows read before a failure or cancel go now, outside the lock, not with the loader. Of a
    // complete set whose rows were handed over, the rest wait for takeRecordset.
    std::unique_ptr<RowsetXml::StreamReader> spent;
    m_restWaits = rs && m_reader->handedOver();
    if (m_restWaits)
        rs.reset();
    else
        spent = std::exchange(m_reader, std::make_unique<RowsetXml::StreamReader>());
    readLock.unlock();
    spent.reset();
    {
        QMutexLocker lock(&m_mutex);
        m_result = result;
        m_message = message;
        m_rs = std::move(rs);
    }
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

int TRowsetLoader::appendArrivedRows(TRecordsetPtr& rows)
{
    ++m_takers;
    QMutexLocker lock(&m_readMutex);
    --m_takers;
    return m_restWaits ? 0 : m_reader->appendRowsTo(rows);
}

TRecordsetPtr TRowsetLoader::takeRecordset(TRecordsetPtr& rows)
{
    if (isRunning())
        return nullptr;
    QMutexLocker readLock(&m_readMutex);
    if (!m_restWaits)
        return recordset();
    m_reader->appendRowsTo(rows);
    m_restWaits = false;
    std::unique_ptr<RowsetXml::StreamReader> spent =
        std::exchange(m_reader, std::make_unique<RowsetXml::StreamReader>());
    readLock.unlock();
    QMutexLocker lock(&m_mutex);
    m_rs = rows;
    return rows;
}
