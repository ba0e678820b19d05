#pragma once
// The About box of the camera control. The desktop program compiles this same
// source file, so it depends on Qt Widgets only.
#include <QDialog>

class QLabel;
class QPainter;
class QPushButton;

class TPixwellAbout : public QDialog {
    Q_OBJECT
public:
    explicit TPixwellAbout(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* NameLbl = nullptr;
    QLabel* DescLbl = nullptr;
    QLabel* NoticeLbl = nullptr;
    QPushButton* OkBtn = nullptr;

public slots:
    // Esc closes the box with the same result as OK.
    void reject() override;

private:
    void OkBtnClick();
};

// Creates the box without an owner, shows it modally and frees it in every case.
void ShowAboutBox();

// The small camera of the About box, drawn in a 32 x 32 space; the desktop
// program builds its icon from it too.
void PaintCameraPicture(QPainter& p);
