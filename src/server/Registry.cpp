/*
 * Builds the table of call handlers once, on first use, by letting each handler group add its own,
 * then returns that same read-only table every time.
 */
#include "Handlers.h"

namespace cfserver {

const Registry& registry()
{
    static const Registry r = [] {
        Registry out;
        addRuleHandlers(out);
        addCopyHandlers(out);
        addSubjectHandlers(out);
        addHostHandlers(out);
        addHistoryHandlers(out);
        addCopyCheckHandlers(out);
        addImportHandlers(out);
        addCalendarHandlers(out);
        addBalanceHandlers(out);
        addPreviewHandlers(out);
        return out;
    }();
    return r;
}

} // namespace cfserver
