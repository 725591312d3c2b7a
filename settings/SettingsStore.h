// The per-user store of sections of named string values that holds the settings.
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace codavel
{

// A store failure; what() is the UTF-8 message the error box shows.
class SettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An INI file, or through a subclass another store QSettings opens (RegistryStore.h); the
// per-user one is openUserStore's (UserStore.h). QSettings writes late, so writes reach the
// store only at flush(); a failure there names the first write that did not land.
class SettingsStore
{
public:
    // An INI file at the given path.
    explicit SettingsStore(const QString& iniFilePath);
    virtual ~SettingsStore(); // flushes what is pending, quietly: the sequences flush themselves

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Absent -> the default; not a string -> SettingsError; a text that does not parse as an
    // integer -> the default.
    std::int32_t readInteger(
        std::string_view section, std::string_view name, std::int32_t defaultValue) const;
    std::string readText(
        std::string_view section, std::string_view name, std::string_view defaultText) const;

    void writeInteger(std::string_view section, std::string_view name, std::int32_t value);
    void writeText(std::string_view section, std::string_view name, std::string_view text);

    // Writes what is pending to the store; throws SettingsError when it cannot.
    void flush();

    // What opening found: NoError, or an unreadable (AccessError: that includes a file that is
    // not regular or above 1 MiB, which is never parsed, and one whose lines the save would not
    // write back as they are) or malformed (FormatError) store, whose values still read
    // normally. QSettings parses a file once per process and change, so only the first store
    // opened on a malformed file sees FormatError.
    QSettings::Status openStatus() const { return openStatus_; }

protected:
    enum class ValueType { Absent, String, OtherType };

    // A store that QSettings opened (none: unreadable).
    explicit SettingsStore(std::unique_ptr<QSettings> settings);
    // What the stored value is, as the store itself tells it.
    virtual ValueType typeOf(std::string_view section, std::string_view name) const;
    // After a sync that reported an error: whether the pending values landed all the same.
    virtual bool pendingValuesAreInTheFile() const;

private:
    struct PendingWrite {
        std::string section;
        std::string name;
        bool newSection = false;
    };

    void beforeWrite(std::string_view section, std::string_view name);
    [[noreturn]] void failWrite(const PendingWrite& write) const;

    std::unique_ptr<QSettings> settings_; // none where the store is not a regular file
    QSettings::Status openStatus_ = QSettings::NoError;
    std::optional<PendingWrite> firstPending_;
    QMap<QString, QString> pendingValues_; // since the last flush
};

} // namespace codavel
