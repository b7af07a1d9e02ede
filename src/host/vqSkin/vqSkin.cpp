// The host's look for dialogs: a light palette and a style sheet for the header and footer.
#include "HostLibApi.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#define VQ_HOST_EXPORT __attribute__((visibility("default")))

namespace {
const char* const SkinSheet = "QFrame#PanelHead { background-color: #FFFFFF; }"
                              "QFrame#PanelFoot { background-color: #E9EDF3; }"
                              "QLabel#lblSubTitleBottomLine { background-color: #A0A0A4; }"
                              "QLabel#LabelDesc { color: #1F3A5F; }";
}

extern "C" VQ_HOST_EXPORT void SkinDialogForm(QWidget* form, int x)
{
    Q_UNUSED(x);
    if (!form)
        return;
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    pal.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    pal.setColor(QPalette::Highlight, QColor(0x33, 0x66, 0xCC));
    form->setPalette(pal);
    form->setStyleSheet(form->styleSheet() + QString::fromLatin1(SkinSheet));
    form->setProperty("vqSkinned", true);
}

// The entry's type must stay that of the contract.
static_assert(std::is_same_v<decltype(&SkinDialogForm), TSkinDialogForm>);
