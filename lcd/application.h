// The Qt application object of the panel: the log (console and rotating file,
// Qt's own messages routed in), the panel's fonts, the user settings file and
// the crash reports. Also the user-settings functions of start-up.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "qtsingleapplication/qtsingleapplication.h"

// Folder of the user settings file (a board path).
extern const char *const LINUX_SETTINGS_LOCATION;

class ApplicationPrivate {
  public:
    // Full path of the log file, its folder created when missing.
    QString logDirPath() const;
    // A new settings object on the user settings file; the caller owns it.
    QSettings *createUserSettings() const;
    QSettings *userSettings() const;
};

class Application : public SharedTools::QtSingleApplication {
    Q_OBJECT

  public:
    Application(const QString &str_app_id, int &n_argc, char **pp_argv);
    ~Application() override;

    void initLogConfig();
    void loadFonts();
    void initSettings();
    void releaseLog();
    void initCrashReport(const QString &str_app_version);

    // Adds the *.otf/*.ttf files of a folder to the font database; the files added.
    static QStringList loadFontsFrom(const QString &str_folder);

  private:
    ApplicationPrivate *p_d_;
};

// A new settings object on the user settings file; the caller owns it.
QSettings *createUserSettings();
// Same, after copying older settings in when the file does not exist yet.
QSettings *userSettings();
// Copies a file, or a folder with everything in it; false at the first failure.
bool copyRecursively(const QString &str_source, const QString &str_target);
// Crash callback of the panel: writes the crash line into the log (signal-safe).
void printfProgramCrashInfo();

namespace spdlog {
// Qt's message handler once logging is set up.
void qtMessageHandler(QtMsgType e_type, const QMessageLogContext &st_context, const QString &str_message);
}  // namespace spdlog
