// The plug-in's exports and its load and unload; the frame factory behind SHOW_CarryForward.
// The file is built twice: into the core (the factory, which the container and the tests call)
// and into the plug-in itself (the exports and the load-time work, which only the plug-in has).
#include "vqAutoCarryForward.h"

#include "common/vqPubUtils.h"
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <exception>

#if !defined(VQACF_BUILDING_PLUGIN)

void AlignClient(QWidget* frame, QWidget* owner)
{
    if (!owner)
        return;
    frame->setParent(owner);
    QLayout* layout = owner->layout();
    if (!layout) {
        auto* grid = new QGridLayout(owner);
        grid->setContentsMargins(0, 0, 0, 0);
        layout = grid;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        const QPoint cell = owner->property("clientCell").toPoint();
        grid->addWidget(frame, cell.x(), cell.y());
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        box->addWidget(frame, 1);
    } else {
        layout->addWidget(frame);
    }
    frame->show();
}

QWidget* ShowCarryForwardFrame(QWidget* AOwner, int32_t /*AYwlbID*/, TParamProviderCode providerCode,
                               void* providerContext)
{
    auto* frame = new TFrameCF_List(AOwner);
    frame->setObjectName(QString());
    frame->FParamProvider = TParamProviderEvent{providerCode, providerContext};
    AlignClient(frame, AOwner);
    return frame;
}

#else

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
            // Nothing may escape the loader; without the block the grid keeps its own colours.
        }
    }
    ~TModuleLifetime() { ReleaseSharedSettings(); }
};

const TModuleLifetime g_moduleLifetime;

} // namespace

#endif
