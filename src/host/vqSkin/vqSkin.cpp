// The host's look for dialogs: its palette and a style sheet for the header and footer, light or,
// under the desktop's dark palette, dark; the text always contrasts with what it sits on.
#include <tuvolib/HostLibApi.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#define VQ_HOST_EXPORT __attribute__((visibility("default")))

namespace {
// The header and footer in the light look and in the dark one; the text colours go with them.
const char* const LightSheet = "QFrame#PanelHead { background-color: #FFFFFF; }"
                               "QFrame#PanelFoot { background-color: #E9EDF3; }"
                               "QLabel#lblSubTitleBottomLine { background-color: #A0A0A4; }"
                               "QLabel#LabelDesc { color: #1F3A5F; }";
const char* const DarkSheet = "QFrame#PanelHead { background-color: #262A30; }"
                              "QFrame#PanelFoot { background-color: #30353D; }"
                              "QLabel#lblSubTitleBottomLine { background-color: #6E6E74; }"
                              "QLabel#LabelDesc { color: #A9C8EE; }";

// A palette whose window is darker than its middle grey is a dark one (the desktop's dark theme).
bool isDark(const QPalette& pal)
{
    return pal.color(QPalette::Window).lightness() < 128;
}
} // namespace

extern "C" VQ_HOST_EXPORT void SkinDialogForm(QWidget* form, int x)
{
    Q_UNUSED(x);
    if (!form)
        return;
    QPalette pal = form->palette();
    const bool dark = isDark(QApplication::palette());
    if (dark) {
        // The desktop's dark colours stay; only the pieces of the look that would clash are set.
        pal.setColor(QPalette::Window, QColor(0x2D, 0x30, 0x35));
        pal.setColor(QPalette::Button, QColor(0x3A, 0x3E, 0x45));
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(r, QColor(0xE8, 0xE8, 0xE8));
        pal.setColor(QPalette::Highlight, QColor(0x3D, 0x7E, 0xD9));
    } else {
        pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        pal.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
        // The text is set too: a light window under light text would be unreadable.
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(r, QColor(0x00, 0x00, 0x00));
        pal.setColor(QPalette::Highlight, QColor(0x33, 0x66, 0xCC));
    }
    pal.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    form->setPalette(pal);
    form->setStyleSheet(form->styleSheet() + QString::fromLatin1(dark ? DarkSheet : LightSheet));
    form->setProperty("vqSkinned", true);
}

// The entry's type must stay that of the contract.
static_assert(std::is_same_v<decltype(&SkinDialogForm), TSkinDialogForm>);
