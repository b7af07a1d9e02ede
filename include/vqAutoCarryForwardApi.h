#pragma once
// Public interface of the carry-forward plug-in (libvqAutoCarryForward.so).
// A host compiles against this header, loads the plug-in with dlopen and looks the two
// exports up by name. Host and plug-in are built with the same Qt, so QWidget and QString
// objects cross the boundary: either side may free the other's strings and widgets.
#include <QEvent>
#include <QObject>
#include <QString>
#include <QtPlugin>
#include <cstdint>

class QWidget;

#if defined(VQACF_BUILDING_PLUGIN)
#define VQACF_API __attribute__((visibility("default")))
#else
#define VQACF_API
#endif

extern "C" {

// Parameter provider: the code is called with the context first and the caller's text, which
// arrives empty or holding an XML document to extend. True: the text now holds the parameter
// document (root element with FundID). False: no account set is selected and the caller stops.
// A null code counts as a provider that always answers false.
typedef bool (*TParamProviderCode)(void* context, QString* params);

struct TParamProviderEvent {
    TParamProviderCode code;
    void* context;
};

// Frame factory of one business category: the owner becomes owner and parent of the frame.
typedef QWidget* (*TShowFrameFunc)(QWidget* AOwner, int32_t AYwlbID, TParamProviderCode providerCode,
                                   void* providerContext);

// The container export: text and number are not used; *resultCode (when not null) gets 0.
// The window is owned by the application object and returned hidden.
typedef QWidget* (*TAutoCarryForwardCfgFunc)(QString text, int32_t number, int32_t* resultCode);

// Ordinal 1: creates the rule list as a frame filling AOwner.
VQACF_API QWidget* SHOW_CarryForward(QWidget* AOwner, int32_t AYwlbID, TParamProviderCode providerCode,
                                     void* providerContext);
// Ordinal 2: creates the carry-forward container window.
VQACF_API QWidget* AutoCarryForwardCfg(QString text, int32_t number, int32_t* resultCode);

} // extern "C"

// Export names by ordinal, for hosts that keep an ordinal table.
inline constexpr const char* const VQACF_EXPORT_NAMES[] = {nullptr, "SHOW_CarryForward", "AutoCarryForwardCfg"};

// The container's window message: first parameter 9999 selects the account set whose code is the
// second parameter; any other first parameter is ignored. Post or send it to the window.
inline constexpr int WM_SELECTFUND = 0x063A;
inline constexpr int WM_SELECTFUND_SETFUND = 9999;

class TWindowMessageEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + WM_SELECTFUND);
    TWindowMessageEvent(qintptr wParam, qintptr lParam) : QEvent(EventType), WParam(wParam), LParam(lParam) {}
    qintptr WParam;
    qintptr LParam;
};

// The container window implements this; a host obtains it with qobject_cast<IYwlbContainer*>(window).
class IYwlbContainer {
public:
    virtual ~IYwlbContainer() = default;
    // Reserved status query; this module always answers 0.
    virtual int32_t GetYwlbStatus() = 0;
    // Rebuilds the business-category tree.
    virtual void RefreshYwlb() = 0;
};

#define IYwlbContainer_iid "{49ABFB68-728E-467A-95FF-FA0C042DD4B4}"
Q_DECLARE_INTERFACE(IYwlbContainer, IYwlbContainer_iid)
