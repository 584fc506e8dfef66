#pragma once

#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Starts the forms the way the program does, in a scratch working directory
// that holds the language files the test asks for, and records error boxes
// instead of showing them.
class BarFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        plat::Application->SetErrorBoxHook([this](const QString &, const QString &text) {
            errors << text;
            barVisibleAtError << (Form1 && Form1->isVisible());
        });
    }

    // Every test leaves the program as it starts, whatever it did: one that
    // ends it (exit) would otherwise have every later refresh failure taken
    // for the program closing.
    void TearDown() override
    {
        plat::Application->Reset(); // deletes the forms
        Form1 = nullptr;
        Form2 = nullptr;
        TickerDC = nullptr;
        TickerX = 0;
        CurrentLanguage = 1;
        FeedDownloadLimits = {};
        QDir::setCurrent(m_previousDir);
    }

    void installLanguageFiles(std::initializer_list<const char *> names = {"Language1.dat", "Language2.dat"})
    {
        // QFile::copy does not overwrite: a file that writeFile has already put there stays as it
        // is.
        for (const char *name : names)
            QFile::copy(QStringLiteral(RESOURCES_DIR "/") + QLatin1String(name), m_dir.filePath(QLatin1String(name)));
    }

    void writeFile(const char *name, const QByteArray &bytes)
    {
        ASSERT_TRUE(WriteScratchFile(m_dir.filePath(QLatin1String(name)), bytes));
    }

    void createForms()
    {
        plat::Application->CreateForm(Form1);
        plat::Application->CreateForm(Form2);
    }

    QStringList errors;
    QList<bool> barVisibleAtError;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};
