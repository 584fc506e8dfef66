#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace plat {

// A file made afresh for one short use, owned by the object that made it and
// removed when that object goes. It is created exclusively, so it is never a
// file, a link or anything else that was already there; only its owner may
// read or write it (mode 0600); a random part in its name keeps it apart from
// any other process's. Should the program end through exit() while one is
// still there (Qt's X11 connection lost, say), it is removed all the same.
class PrivateFile
{
public:
    // Makes <UserFolder()>/<stem>.XXXXXX<suffix>; null when that fails (the
    // folder is full or not writable).
    static std::unique_ptr<PrivateFile> Create(const QString &stem, const QString &suffix);
    ~PrivateFile();
    Q_DISABLE_COPY_MOVE(PrivateFile)

    const QString &Path() const { return m_path; }

    // The user's own folder for such files: the runtime folder named by
    // XDG_RUNTIME_DIR when it is a directory that the user owns and nobody
    // else may write to, else the temp folder.
    static QString UserFolder();

    // Removes every private file of this process that is still there.
    // Async-signal-safe, so a fatal-signal handler may call it too.
    static void RemoveAll() noexcept;

private:
    PrivateFile(const QString &path, int slot);

    QString m_path;
    int m_slot; // its entry in the table that RemoveAll() reads
};

} // namespace plat
