#pragma once
// One registry of business methods. Each area registers its handlers in its own file; the server
// looks a method up here and runs it inside one transaction.
#include <QString>
#include <functional>
#include <map>

namespace cfserver {

struct CallContext;

// Whether a method changes data (writers begin a write transaction before anything else).
// WriteUnlessDryRun: a write, unless the root of the document says DryRun="1"; a dry run then takes no write lock
// and must write nothing.
enum class Access { Read, Write, WriteUnlessDryRun };

class Registry {
public:
    using Handler = std::function<int(CallContext&)>;
    struct Entry {
        Handler handler;
        Access access = Access::Read;
    };

    void add(const QString& method, Handler handler, Access access) { m_map[method] = {std::move(handler), access}; }
    const Entry* find(const QString& method) const
    {
        const auto it = m_map.find(method);
        return it == m_map.end() ? nullptr : &it->second;
    }
    const std::map<QString, Entry>& entries() const { return m_map; }

private:
    std::map<QString, Entry> m_map;
};

// Every business method the server answers.
const Registry& registry();

// Areas, each in its own file.
void addRuleHandlers(Registry& r);
void addCopyHandlers(Registry& r);
void addSubjectHandlers(Registry& r);
void addHostHandlers(Registry& r);
void addHistoryHandlers(Registry& r);
void addCopyCheckHandlers(Registry& r);
void addImportHandlers(Registry& r);
void addCalendarHandlers(Registry& r);
void addBalanceHandlers(Registry& r);
void addPreviewHandlers(Registry& r);

} // namespace cfserver
