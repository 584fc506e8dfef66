#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace plat {

// A file made afresh for one short use, owned by the object that made it and
// gone when that object goes. Where the file system allows (O_TMPFILE), it
// has no name at all: nobody else can find it, and it goes with its last
// descriptor, whatever ends the program, SIGKILL included. Elsewhere it is
// named <stem>.XXXXXX<suffix> and created exclusively, so it is never a file,
// a link or anything else that was already there; a random part in its name
// keeps it apart from any other process's; it is removed when its owner goes,
// and also should the program end through exit() (Qt's X11 connection lost,
// say) or a fatal signal whose handler calls RemoveAll(). Either way only its
// owner may read or write it (mode 0600), and it stays open for as long as it
// lives: whoever writes or reads it uses Descriptor(), never a name, which
// another process could point elsewhere.
class PrivateFile
{
public:
    // Makes the file in UserFolder(). Null when that fails, and then *whyNot
    // (when given) says why: the folder is missing, is not a folder, belongs
    // to another user, is writable by others without the sticky bit (they
    // could rename or replace what is in it), or refuses the file.
    static std::unique_ptr<PrivateFile> Create(const QString &stem, const QString &suffix,
                                               QString *whyNot = nullptr);
    ~PrivateFile();
    Q_DISABLE_COPY_MOVE(PrivateFile)

    // The folder it was made in.
    const QString &Folder() const { return m_folder; }
    // Its name in Folder(), with the folder; empty when it has none.
    const QString &Path() const { return m_path; }
    // Open for reading and writing, closed on exec.
    int Descriptor() const { return m_fd; }
    // The file's whole contents, read through the descriptor from the start;
    // null when they cannot be read or hold more than maxBytes.
    std::optional<QByteArray> ReadAll(qint64 maxBytes) const;

    // The user's own folder for such files: the runtime folder named by
    // XDG_RUNTIME_DIR when it is a directory that the user owns and nobody
    // else may write to, else the temp folder (TMPDIR, or /tmp when that is
    // unset or empty), which Create() checks as it makes the file.
    static QString UserFolder();

    // Removes every named private file of this process that is still there.
    // Async-signal-safe, so a fatal-signal handler may call it too.
    static void RemoveAll() noexcept;

    // Whether files may be made without a name where the file system
    // allows it (the default); tests turn it off to try the named files.
    static void SetNamelessAllowed(bool allowed);

private:
    PrivateFile(const QString &folder, const QString &path, int fd, int slot);

    QString m_folder;
    QString m_path;
    int m_fd;
    int m_slot; // its entry in the table that RemoveAll() reads; -1 when it has no name
};

} // namespace plat
