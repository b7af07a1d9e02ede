#include "RowsetLoader.h"

#include "BusinessService.h"
#include "rowsetxml.h"

#include <QThread>

TRowsetLoader::TRowsetLoader(QString method, QString document, QObject* parent)
    : QObject(parent), m_method(std::move(method)), m_document(std::move(document))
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
        run(t);
        return;
    }
    m_thread =
        QThread::create([this, worker = std::shared_ptr<IBusinessTransport>(std::move(own))] { run(worker.get()); });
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

void TRowsetLoader::run(IBusinessTransport* transport)
{
    RowsetXml::StreamReader reader;
    bool firstSent = false;
    QString message;
    int result = transport->callBytes(
        m_method, m_document,
        [&](QByteArrayView piece) {
            if (m_cancel.load() || !reader.feed(piece))
                return false;
            m_rows = reader.rowCount();
            if (!firstSent && reader.rowCount() > 0) {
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
        },
        message);
    TRecordsetPtr rs;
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
