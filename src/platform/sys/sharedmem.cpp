/*
 * Shares a named block of POSIX memory between processes. attach opens the block or creates it,
 * gives it a size if it has none, maps it and remembers whether this object was the creator.
 * release, also run by the destructor, unmaps it and, for the creator, removes the name.
 * removeStaleBlocks works without an attached block and clears away names left by processes that
 * have ended.
 */
#include <cfdata/sharedmem.h>

#include <QDir>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cf {

namespace {
// Reads errno, so it must be called before anything else can change that value.
QString systemError(const char* step)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

TSharedMemoryBlock::~TSharedMemoryBlock()
{
    release();
}

QString TSharedMemoryBlock::systemName(const QString& name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QLatin1Char('/') + name;
}

bool TSharedMemoryBlock::unlink(const QString& name)
{
    return shm_unlink(systemName(name).toLocal8Bit().constData()) == 0;
}

int TSharedMemoryBlock::removeStaleBlocks(const QString& prefix)
{
    int removed = 0;
    const QStringList names = QDir(QStringLiteral("/dev/shm")).entryList({prefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
        // Only names that are a process id: test handles carry a tag above every process id.
        if (!ok || pid <= 0 || pid > INT_MAX || !name.mid(prefix.size()).front().isDigit())
            continue;
        // Signal 0 delivers nothing and merely checks that the process exists.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // alive, or not ours to judge (EPERM: it exists)
        if (unlink(name))
            ++removed;
    }
    return removed;
}

bool TSharedMemoryBlock::attach(const QString& name, std::size_t size, QString* error)
{
    // An attached block is kept whatever name and size are asked for; call release first to switch
    // to another.
    if (m_data)
        return true;
    const QByteArray sys = systemName(name).toLocal8Bit();
    bool created = false;
    int fd = shm_open(sys.constData(), O_RDWR, 0);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL lets just one of several racing processes become the creator, and with it the one
        // that removes the name later.
        fd = shm_open(sys.constData(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST) // another process created it just now
            fd = shm_open(sys.constData(), O_RDWR, 0);
    }
    if (fd < 0) {
        if (error)
            *error = systemError("shm_open");
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        if (error)
            *error = systemError("fstat");
        ::close(fd);
        return false;
    }
    // A block created but not yet sized (by us or a racing creator) gets its size now.
    if (st.st_size == 0 && ftruncate(fd, off_t(size)) != 0) {
        if (error)
            *error = systemError("ftruncate");
        ::close(fd);
        if (created)
            shm_unlink(sys.constData());
        return false;
    }
    // A larger existing block is accepted, but only the requested size is mapped. Mapping past the
    // end of a smaller one would fault on access.
    if (st.st_size != 0 && std::size_t(st.st_size) < size) {
        if (error)
            *error = QStringLiteral("共享内存[%1]的大小为%2字节，小于%3字节").arg(name).arg(st.st_size).arg(size);
        ::close(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // close may overwrite errno, so the value from mmap is saved for the message.
    const int mapErrno = errno;
    ::close(fd); // the mapping keeps the object alive
    if (p == MAP_FAILED) {
        errno = mapErrno;
        if (error)
            *error = systemError("mmap");
        if (created)
            shm_unlink(sys.constData());
        return false;
    }
    m_data = p;
    m_size = size;
    m_created = created;
    m_name = name;
    return true;
}

void TSharedMemoryBlock::release()
{
    if (!m_data)
        return;
    munmap(m_data, m_size);
    // This removes the name only: processes that have the block mapped keep it, while a later
    // attach under the same name creates a new one. It needs m_name, so the members are reset
    // afterwards.
    if (m_created)
        shm_unlink(systemName(m_name).toLocal8Bit().constData());
    m_data = nullptr;
    m_size = 0;
    m_created = false;
    m_name.clear();
}

} // namespace cf
