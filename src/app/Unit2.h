#pragma once

#include "form.h"

#include <QLineEdit>

// The configuration window: holds the feed address while the program runs.
// Closing it only hides it.
class TForm2 : public plat::TForm
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *parent = nullptr);

    QLineEdit *Edit1 = nullptr; // the feed address
};

extern TForm2 *Form2;

// The feed address the program starts with.
extern const char *const DefaultFeedAddress;
