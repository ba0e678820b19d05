#pragma once
// TBubbleForm: the help bubble. A frameless, rounded, pale yellow window of
// 279 x 281 with seven help pages, arrow buttons, a drawn title band to drag
// it by, and the maker's and distributor's web addresses at its foot.
// Centred on the screen at the first showing, unless moved before it.
// Closing only hides it; page, place and button states stay.
//
// Pages, texts, sizes and placement come from app/BubblePages (shared with
// the Win32 bubble). Settings (QSettings("Wendmoor", "PixwellApp"), group
// "Help"), read when the bubble is created; missing or empty: the default:
//   Help/MakerNotice         notice line above the maker's address
//   Help/MakerAddress        maker's web address (shown and opened)
//   Help/DistributorNotice   line naming the distributor
//   Help/DistributorAddress  distributor's web address (shown and opened)
// Only http and https addresses are opened (through QDesktopServices).
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include "app/BubblePages.h"

class TBubbleForm;
// The one bubble: set by whoever creates it, cleared when it is destroyed.
extern TBubbleForm* BubbleForm;

class TBubbleForm : public QWidget {
    Q_OBJECT
public:
    // A separate top-level window owned by owner: kept above it, destroyed with it.
    explicit TBubbleForm(QWidget* owner = nullptr);
    ~TBubbleForm() override;

    void ShowPage();
    int PageIndex() const { return pageIndex_; }
    int CaptionHeight() const { return captionHeight_; }
    bool Dragging() const { return dragging_; }

    // Settings with their defaults (see above); the main window may use the
    // distributor's address for its own menu item.
    static QString MakerNotice();
    static QString MakerAddress();
    static QString DistributorNotice();
    static QString DistributorAddress();
    // Opens an http(s) address with the desktop's handler; others are ignored.
    // Returns whether it was handed on; the handler's result is not looked at.
    static bool OpenWebAddress(const QString& address);

    // Handlers, callable as in the form's design.
    void NavigateClick(QObject* Sender);
    void ExitBtnClick();
    void WWWLabelClick(QObject* Sender);

    // Components (placed as designed; the buttons again on every show).
    QToolButton* ExitBtn = nullptr;
    QLabel* HintLabel = nullptr;
    QLabel* HeaderLabel = nullptr;
    QToolButton* RightBtn = nullptr;
    QToolButton* LeftBtn = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* WWWLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();

    int downX_ = 0;
    int downY_ = 0;
    bool dragging_ = false;
    int captionHeight_ = 0;
    int pageIndex_ = 0;
    bool shownOnce_ = false;
};
