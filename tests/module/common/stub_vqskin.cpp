// Stand-in for the host's skin library: marks the form it was given.
#include <QVariant>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) void SkinDialogForm(QWidget* form, int x)
{
    form->setProperty("skinned", x + 1);
}
