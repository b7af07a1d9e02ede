#pragma once
// Image lists addressed by index. The shared sets come from the desktop icon theme at run time,
// with drawn images of our own where the theme lacks an icon.
#include <cfui/cfui_export.h>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>

// Indexes of the toolbar image set (36 x 34).
namespace ToolImage {
enum : int {
    Delete = 0,
    Verify = 1,
    CancelVerify = 2,
    Close = 3,
    Copy = 4,
    Paste = 5,
    Save = 6,
    Undo = 7,
    Edit = 8,
    Export = 9,
    Import = 10,
    First = 11,
    Prior = 12,
    Next = 13,
    Last = 14,
    New = 15,
    Filter = 16,
    Find = 17, // view and find
    Settings = 18,
    Print = 19,
    Refresh = 20,
    Help = 21,
    Count = 22
};
}

// Indexes of the tree image set (20 x 20).
namespace TreeImage {
enum : int { None = 0, Group = 1, Category = 2, CategorySelected = 3, Count = 4 };
}

class CFUI_EXPORT TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QSize size, QObject* owner = nullptr);
    ~TImageList() override;

    QSize imageSize() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int count() const { return int(m_images.size()); }
    // Scaled to the list's size, centred; returns the new index.
    int add(const QPixmap& p);
    void replace(int index, const QPixmap& p);
    void clear();
    // Null pixmap / icon when index is out of range.
    QPixmap pixmap(int index) const;
    // The icon carries the image at twice the size too, so that it stays sharp on scaled screens.
    QIcon icon(int index) const;
    // That image (device pixel ratio 2); null when there is none.
    QPixmap pixmap2x(int index) const;
    // True when the image at index came from the icon theme (false: drawn by us).
    bool fromTheme(int index) const;

    // Shared sets (created on first use, owned by the application).
    static TImageList* toolbarImages();
    static TImageList* treeImages();
    // A fresh copy of a shared set, owned by owner (a form's own image list component).
    static TImageList* createToolbarImages(QObject* owner);
    static TImageList* createTreeImages(QObject* owner);

private:
    void fillToolbar();
    void fillTree();
    QSize m_size;
    QList<QPixmap> m_images;
    QList<QPixmap> m_images2x;
    QList<bool> m_fromTheme;
};
