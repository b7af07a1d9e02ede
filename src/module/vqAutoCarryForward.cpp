// The plug-in's exports and its load and unload.
#include "vqAutoCarryForward.h"

#include "vqCarryForward_Container.h"
#include "vqCarryForward_List.h"
#include "vqPubUtils.h"

#include <exception>

extern "C" VQACF_API QWidget* SHOW_CarryForward(QWidget* AOwner, int32_t AYwlbID, TParamProviderCode providerCode,
                                                void* providerContext)
{
    return ShowCarryForwardFrame(AOwner, AYwlbID, providerCode, providerContext);
}

extern "C" VQACF_API QWidget* AutoCarryForwardCfg(QString text, int32_t number, int32_t* resultCode)
{
    // text is this call's own copy, released on every way out; text and number are not used.
    Q_UNUSED(text);
    Q_UNUSED(number);
    if (resultCode)
        *resultCode = 0;
    return CreateCarryForwardContainer();
}

namespace {

// Opens the host's shared settings block when the library is loaded and releases it at unload.
struct TModuleLifetime {
    TModuleLifetime()
    {
        try {
            AttachSharedSettings(ModuleHostHandle());
        } catch (const std::exception&) {
            // Nothing may escape the loader; without the block the grid's colours read as 0.
        }
    }
    ~TModuleLifetime() { ReleaseSharedSettings(); }
};

const TModuleLifetime g_moduleLifetime;

} // namespace
