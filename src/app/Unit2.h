#pragma once

#include "form.h"

#include <QLineEdit>

#include <cstdint>

// The configuration window: holds the feed address while the program runs.
// Closing it only hides it; Escape closes it as its close button does.
class TForm2 : public plat::TForm
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *parent = nullptr);

    QLineEdit *Edit1 = nullptr; // the feed address

    // The names that a screen reader reads for the controls, in a language
    // (1 Italian, 2 English): the window has no visible label to take them from.
    void NameControls(std::uint8_t language);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

extern TForm2 *Form2;

// The feed address the program starts with.
extern const char *const DefaultFeedAddress;
