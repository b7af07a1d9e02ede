#pragma once
// A named shared-memory block (POSIX), readable by every process of the same user.
#include <cfdata/cfdata_export.h>

#include <QString>
#include <cstddef>

namespace cf {

class CFDATA_EXPORT TSharedMemoryBlock {
public:
    TSharedMemoryBlock() = default;
    ~TSharedMemoryBlock();
    TSharedMemoryBlock(const TSharedMemoryBlock&) = delete;
    TSharedMemoryBlock& operator=(const TSharedMemoryBlock&) = delete;

    // Opens the block of that name, or creates it (owner-only permissions, zero-filled) when none
    // exists. False with the system's error text in *error.
    bool attach(const QString& name, std::size_t size, QString* error = nullptr);
    // Unmaps; a block this object created is also unlinked, as the last handle closing would do.
    void release();
    bool isAttached() const { return m_data != nullptr; }
    bool created() const { return m_created; }
    const void* data() const { return m_data; }
    void* data() { return m_data; }
    std::size_t size() const { return m_size; }

    // "/name" as the system sees it.
    static QString systemName(const QString& name);
    // Removes a block by name (tests and hosts that own the block).
    static bool unlink(const QString& name);
    // Removes the blocks "<prefix><process id>" whose process no longer exists (a host killed before it
    // could remove its own); a living process's block is never touched. Returns how many were removed.
    static int removeStaleBlocks(const QString& prefix);

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_created = false;
    QString m_name;
};

} // namespace cf
