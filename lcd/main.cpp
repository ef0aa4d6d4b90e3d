// Start-up of the front panel: opens the panel framework, sets up the
// application object, logs in to the service and hands the framework's
// plug-ins their settings and work, then runs the event loop.
//
// The framework library, its application plug-in and its configuration are
// looked up beside the program (never in the working directory), so a file
// that happens to lie where Lcd is started cannot be loaded as code.
#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QtDebug>

#include <climits>
#include <cstdio>
#include <string>

#include "application.h"
#include "board_paths.h"
#include "comm/lcd_http.h"
#include "krp/krp_api.h"
#include "lcd_constants.h"

namespace {

// The ids travel on two routes: through the global message handler and, addressed to one plug-in,
// through the message center. MSG_STARTUP_FINISHED uses both. The fixed 32-bit type keeps values
// above the signed range intact, and receivers see only the number, so changing one means changing
// both ends.
enum lcd_message_e : uint32_t {
    MSG_USER_SETTINGS = 0xFC0C0C00u,
    MSG_PRODUCT_SETTINGS = 0xFC0C0C01u,
    MSG_INITIALIZE = 0xFC0C0C02u,
    MSG_INIT_EXTENSIONS = 0xFC0C0C03u,
    MSG_STARTUP_FINISHED = 0xFC0C0C08u,
    MSG_START_KEY_DRIVER = 0xFC0C0C09u,
    MSG_RELOGIN = 0xFC0C0C0Au,
    MSG_RECONNECT_WEBSOCKET = 0xFC0C0C0Bu,
    MSG_NOT_CONNECTED = 0xFC0C0C0Cu,
    MSG_LOGIN_FAILED = 0xFC0C0C0Eu,
    MSG_START_LANGUAGE_DLG = 0xFC0C0C1Fu,
    MSG_CONNECTED_STATUS = 0xFD000000u,
    MSG_START_AUTO_REPORT = 0xFF000000u,
};

// Also the application name of the factory settings and, in lower case, the name of the window
// icon.
const char *const kAppId = "Lcd";
const char *const kSenderWithPayload = "main_func";
const char *const kSenderNoPayload = "main_fun";
const char *const kCorePlugin = "coreplugin";
const char *const kKeyClientPlugin = "keyclientplugin";
const char *const kLoginUser = "admin";
// Factory settings beside the program hold the login password.
const char *const kLoginPasswordKey = "Login/Password";

// p_root is null until the framework has been initialised; FindObject checks for that and returns
// null.
krp::api::Access g_access = {nullptr, nullptr, nullptr};
void *g_library = nullptr;

// Folder of the running program, from the kernel's link to it.
QString exe_dir() {
    char sz_path[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept back for the zero added below.
    ssize_t n_len = readlink("/proc/self/exe", sz_path, sizeof(sz_path) - 1);
    if (n_len <= 0) {
        return QString();
    }
    sz_path[n_len] = '\0';
    return QFileInfo(QString::fromLocal8Bit(sz_path)).absolutePath();
}

// Needs the Application object, because applicationDirPath() depends on it. start_framework runs
// earlier and therefore uses exe_dir() instead.
QString share_dir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share");
}

}  // namespace

// Set once by main before the handlers are registered. post_text uses it without a check, so
// nothing may post before that.
krp::IGlobalMessageHandler *g_messageHandler = nullptr;
// Both texts are templates until main fills in address and port; code that logs in or posts them
// must run after that.
QString LCD_IPADDRESS = QStringLiteral("%1:%2");
QString WEBSOCKER_CONNECT_URL = QStringLiteral("ws://%1:%2/olvan/v1/ws");

void *__linkto(const char *p_library, const char *p_symbol) {
    // The library is opened on the first call only. Later calls use the same handle whatever
    // p_library says, while a failed load leaves it null and is tried again next time. RTLD_GLOBAL
    // offers its symbols to libraries loaded afterwards.
    if (g_library == nullptr) {
        g_library = dlopen(p_library, RTLD_LAZY | RTLD_GLOBAL);
        if (g_library == nullptr) {
            std::fprintf(stderr, "Library [%s] load failed\n", p_library);
            return nullptr;
        }
    }
    return dlsym(g_library, p_symbol);
}

namespace krp {
namespace api {

Access *get() {
    return &g_access;
}

IObject *FindObject(const char *p_name) {
    return g_access.p_root == nullptr ? nullptr : g_access.p_root->FindObject(p_name);
}

}  // namespace api
}  // namespace krp

namespace {

template <typename T>
T *find_object(const char *p_name) {
    // A missing object and one of another type both come back as null, so callers need a single
    // check.
    return dynamic_cast<T *>(krp::api::FindObject(p_name));
}

void post_text(uint32_t n_id, const QString &str_text) {
    QByteArray bytes = str_text.toUtf8();
    // The terminating zero is sent as part of the data: "ab" is posted with a size of 3, so the
    // receiver can read it as a C string.
    bytes.append('\0');
    g_messageHandler->PostMessage(n_id, static_cast<uint32_t>(bytes.size()), bytes.constData());
}

void post_not_connected() {
    post_text(MSG_NOT_CONNECTED, LCD_IPADDRESS + QLatin1Char(',') + WEBSOCKER_CONNECT_URL);
}

QString login_password() {
    // The system-scope path is redirected to the share folder in main, so this must not run before
    // that. A missing password is only logged; the login is then tried with an empty one.
    QSettings st_factory(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tarquent"),
                         QLatin1String(kAppId));
    QString str_password = st_factory.value(QLatin1String(kLoginPasswordKey)).toString();
    if (str_password.isEmpty()) {
        qWarning().noquote() << "no login password in the factory settings" << st_factory.fileName();
    }
    return str_password;
}

// Sets the client's address and reads the password anew each time, so the first login and a later
// re-login take the same path.
bool login_to_service() {
    QByteArray address = LCD_IPADDRESS.toUtf8();
    HttpSingleTon::getInstance()->initHttpClient(address.constData());
    LCD::ProtoModel::User st_user;
    st_user.str_name = QLatin1String(kLoginUser);
    st_user.str_password = login_password();
    return HttpLogin::getInstance()->login(st_user);
}

// Sends one message-center message; the result of SendMessage (0: accepted).
int32_t send_to(krp::IMessageCenter *p_center, const char *p_receiver, krp::IMessage *p_message) {
    return p_message == nullptr ? -1 : p_center->SendMessage(p_receiver, p_message, 0, 0);
}

krp::IMessage *pointer_message(krp::IMessageCenter *p_center, uint32_t n_id, const void *p_object) {
    // The payload is the pointer itself, not the object: sizeof(p_object) bytes holding its
    // address. The object must therefore outlive the receiver's use of it, which is why main
    // deletes the settings only after the framework has stopped.
    return p_center->CreateMessage(n_id, kSenderWithPayload, sizeof(p_object), &p_object, 0);
}

}  // namespace

const krp::IMessage *handleReLoginUserver(const krp::IMessage * /*p_message*/) {
    // A failed re-login is only logged; unlike the first login in main, it posts no
    // MSG_NOT_CONNECTED.
    if (!login_to_service()) {
        qDebug() << "login failed!";
    }
    return nullptr;
}

void startAutoReport() {
    post_text(MSG_START_AUTO_REPORT, WEBSOCKER_CONNECT_URL);
}

const krp::IMessage *handleReConnWebsocket(const krp::IMessage * /*p_message*/) {
    startAutoReport();
    return nullptr;
}

const krp::IMessage *handleConnectedStatusChanged(const krp::IMessage *p_message) {
    // The status is exactly one byte; other sizes are rejected before the data is read.
    if (p_message == nullptr || p_message->GetSize() != 1 || p_message->GetData() == nullptr) {
        qWarning() << "connected status msg err.";
        return nullptr;
    }
    // Only the loss of the connection (0) is passed on; other values need no action here.
    if (*static_cast<const unsigned char *>(p_message->GetData()) == 0) {
        post_not_connected();
    }
    return nullptr;
}

void startKeyEventDriver() {
    auto *p_center = find_object<krp::IMessageCenter>("krp_default_messagecenter");
    if (krp::api::get()->p_root == nullptr || p_center == nullptr) {
        qWarning() << "start key event krp::api::messageCenter is nullptr";
        return;
    }
    // Has no payload: the id alone tells the key plug-in to start. A null message makes send_to
    // return -1, so one check covers both failures.
    krp::IMessage *p_message = p_center->CreateMessage(MSG_START_KEY_DRIVER, kSenderNoPayload, 0, nullptr, 0);
    if (send_to(p_center, kKeyClientPlugin, p_message) != 0) {
        qWarning() << "start key event driver faild.";
    }
}

// False when the framework has no device configuration manager.
bool isShowStartLanguageDlg(QSettings *p_settings) {
    // The result says whether start-up may go on, not whether the dialog is shown.
    auto *p_config = find_object<krp::IDeviceConfigManager>("deviceconfigmanager");
    if (p_config == nullptr) {
        qCritical() << "deviceconfigmanager missing, start-up cannot go on";
        return false;
    }
    QString str_folder =
        QDir::cleanPath(QDir::cleanPath(share_dir()) + QStringLiteral("/config")) + QStringLiteral("/device");
    if (!p_config->LoadConfig(str_folder.toUtf8().constData(), "")) {
        qWarning() << "load device config failed:" << str_folder;
        // Without a device configuration the dialog is skipped, but start-up continues.
        return true;
    }
    LCD::ConfigModel::Devicecfg::s_Device st_device = p_config->GetDevice();
    int32_t n_switch = st_device.n_start_language;
    QString str_language = p_settings->value(QStringLiteral("General/InitLanguage")).toString();
    qDebug() << "cur device init language is" << str_language;
    // The dialog is asked for only when the device switches it on and no language is stored yet.
    // With a switch of 1 and a stored "zh_CN" nothing is sent.
    if (n_switch != 0 && str_language.isEmpty()) {
        auto *p_center = find_object<krp::IMessageCenter>("krp_default_messagecenter");
        if (p_center == nullptr) {
            qWarning() << "IMessage Center is nullptr.";
        } else if (send_to(p_center, kCorePlugin,
                           pointer_message(p_center, MSG_START_LANGUAGE_DLG, p_settings)) != 0) {
            std::printf("extensions initialize err!\n");
            std::fflush(stdout);
        }
    }
    return true;
}

namespace {

// Steps up to the started framework application; null when start-up stops.
krp::IApplication *start_framework() {
    // Runs before the Application object exists, so paths come from exe_dir().
    const QString str_dir = exe_dir();
    const QByteArray library = (str_dir + QStringLiteral("/libkrp.so")).toLocal8Bit();
    krp::api::Access *p_access = krp::api::get();
    p_access->pfn_initialize =
        reinterpret_cast<krp::api::InitializeFn>(__linkto(library.constData(), "Initialize"));
    p_access->pfn_terminate =
        reinterpret_cast<krp::api::TerminateFn>(__linkto(library.constData(), "Terminate"));
    // Initialize returns 0 on success. Only after it does the code look up framework objects or
    // use p_root.
    if (p_access->pfn_initialize == nullptr || p_access->pfn_terminate == nullptr ||
        p_access->pfn_initialize(p_access) != 0) {
        qDebug() << "krp::api::Initialize() err!";
        return nullptr;
    }
    auto *p_plugins = find_object<krp::IPluginManager>("krp_default_pluginmanager");
    if (p_plugins == nullptr) {
        qDebug() << "krp.pluginManager == nullptr!";
        return nullptr;
    }
    // The plug-in is loaded before its object is created. The load result is not looked at; a null
    // object from CreateObject is what stops start-up. The odd spelling is part of the file and
    // class names and must stay.
    p_plugins->LoadPlugin((str_dir + QStringLiteral("/libkrpappliction.so")).toLocal8Bit().constData());
    auto *p_app = dynamic_cast<krp::IApplication *>(
        p_access->p_root->CreateObject("cpp.krp.appliction", "krpAppliction", 0, 0, 0, 0));
    if (p_app == nullptr) {
        return nullptr;
    }
    auto *p_env = find_object<krp::IEnvironment>("krp_default_environment");
    if (p_env == nullptr) {
        return nullptr;
    }
    // The values are set before Start so that they are in place when the application reads its
    // configuration.
    p_env->SetValue("krp.nodeid", "2");
    p_env->SetValue("krp_commanddispatcher_name", "commanddispatcher");
    p_env->SetValue("krp_eventdispatcher_name", "eventdispatcher");
    QString str_config =
        QDir::cleanPath(str_dir + QStringLiteral("/../share/config/kelvane_lcd_config.toml"));
    if (!p_app->Start(str_config.toLocal8Bit().constData())) {
        return nullptr;
    }
    return p_app;
}

// Installs the first translation that loads; the translator stays with main.
void choose_language(Application *p_app, QSettings *p_settings, QTranslator *p_translator) {
    QStringList lst_languages = QLocale::system().uiLanguages();
    QString str_override = p_settings->value(QStringLiteral("General/OverrideLanguage")).toString();
    // On the first run the default is written to the user settings at once, so later runs find an
    // explicit choice that can be edited.
    if (str_override.isEmpty()) {
        str_override = QStringLiteral("zh_CN");
        p_settings->setValue(QStringLiteral("General/OverrideLanguage"), str_override);
        p_settings->sync();
    }
    // The override is tried before the system's languages, which serve only when its translation
    // does not load.
    lst_languages.prepend(str_override);
    p_app->setProperty("lcd_locale", str_override);
    const QString str_folder = share_dir() + QStringLiteral("/translations");
    for (const QString &str_language : lst_languages) {
        // QLocale brings the name into one form, so "en-US" looks for "Lcd_en_US"; load() also
        // tries shorter names such as "Lcd_en".
        if (p_translator->load(QStringLiteral("Lcd_") + QLocale(str_language).name(), str_folder)) {
            QCoreApplication::installTranslator(p_translator);
            return;
        }
    }
    QString str_name = QLocale(QStringLiteral("zh_CN")).name();
    if (p_translator->load(QStringLiteral("Lcd_") + str_name, str_folder)) {
        QCoreApplication::installTranslator(p_translator);
        p_app->setProperty("lcd_locale", str_name);
    }
}

// "-i" address and "-p" port; an option's value is the next argument.
void read_command_line(const QStringList &lst_args, QString *p_address, QString *p_port) {
    // Starts at 1 to pass over the program name. With "-i HOST -p" the host is taken and the port
    // keeps its default, since the last option has no value. Unknown arguments are skipped, and a
    // repeated option replaces the earlier value.
    for (int i = 1; i < lst_args.size(); ++i) {
        if (i + 1 >= lst_args.size()) {
            break;
        }
        if (lst_args[i] == QLatin1String("-i")) {
            *p_address = lst_args[++i];
        } else if (lst_args[i] == QLatin1String("-p")) {
            *p_port = lst_args[++i];
        }
    }
}

// Steps 23 to 28: the core plug-in's settings and initialisation; false when
// the framework lacks the device configuration manager.
bool hand_over_to_plugins(QSettings **pp_user, QSettings **pp_product) {
    auto *p_center = find_object<krp::IMessageCenter>("krp_default_messagecenter");
    // Without a message center nothing can be handed over, but the event loop may still run; both
    // settings pointers then stay null.
    if (p_center == nullptr) {
        return true;
    }
    *pp_user = userSettings();
    *pp_product = new QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tarquent"),
                                QLatin1String(kAppId));
    // Order matters to the core plug-in: both settings come first, then initialisation, then the
    // language question and last the extensions.
    krp::IMessage *p_user_msg = pointer_message(p_center, MSG_USER_SETTINGS, *pp_user);
    krp::IMessage *p_product_msg = pointer_message(p_center, MSG_PRODUCT_SETTINGS, *pp_product);
    krp::IMessage *p_init_msg = p_center->CreateMessage(MSG_INITIALIZE, kSenderNoPayload, 0, nullptr, 0);
    int32_t n_user_rc = send_to(p_center, kCorePlugin, p_user_msg);
    int32_t n_product_rc = send_to(p_center, kCorePlugin, p_product_msg);
    // Both settings are sent before either result is checked. A refusal ends the hand-over without
    // initialising the plug-in, yet returns true, so the panel still enters its event loop.
    if (n_user_rc != 0 || n_product_rc != 0) {
        std::printf("set settings err!\n");
        std::fflush(stdout);
        return true;
    }
    if (send_to(p_center, kCorePlugin, p_init_msg) != 0) {
        std::printf("initialize err!\n");
        std::fflush(stdout);
        return true;
    }
    // The only way to false, which makes main skip the event loop and go straight to the shutdown
    // steps.
    if (!isShowStartLanguageDlg(*pp_user)) {
        return false;
    }
    krp::IMessage *p_ext_msg = p_center->CreateMessage(MSG_INIT_EXTENSIONS, kSenderNoPayload, 0, nullptr, 0);
    if (send_to(p_center, kCorePlugin, p_ext_msg) != 0) {
        std::printf("extensions initialize err!\n");
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    // The framework comes before the Application object, since the message handler and everything
    // after it are looked up there.
    krp::IApplication *p_framework = start_framework();
    if (p_framework == nullptr) {
        return 0;
    }
    g_messageHandler = find_object<krp::IGlobalMessageHandler>("globalmessagehandler");
    if (g_messageHandler == nullptr) {
        qCritical() << "globalmessagehandler missing, start-up cannot go on";
        return 1;
    }
    g_messageHandler->RegisterHandler(MSG_RELOGIN, &handleReLoginUserver);
    g_messageHandler->RegisterHandler(MSG_RECONNECT_WEBSOCKET, &handleReConnWebsocket);
    g_messageHandler->RegisterHandler(MSG_CONNECTED_STATUS, &handleConnectedStatusChanged);

    // Qt keeps a reference to argc and uses argv as long as the object lives; main's own
    // parameters last that long.
    auto *p_app = new Application(QLatin1String(kAppId), argc, argv);
    p_app->setWindowIcon(QIcon(QStringLiteral(":/%1.ico").arg(QString::fromLatin1(kAppId).toLower())));
    // Logging is set up before the other steps so that their messages reach the log.
    p_app->initLogConfig();
    p_app->initCrashReport(QCoreApplication::applicationVersion());
    p_app->loadFonts();
    p_app->initSettings();

    // setPath affects only settings objects created afterwards. It must therefore precede the
    // login and the hand-over, which both open the factory settings in system scope.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, share_dir());
    QSettings *p_settings = userSettings();
    auto *p_translator = new QTranslator;
    choose_language(p_app, p_settings, p_translator);

    // Defaults for a service on the same machine; "-i" and "-p" replace them one by one.
    QString str_address = QStringLiteral("127.0.0.1");
    QString str_port = QString::number(board_port(PORT_PANEL_API));
    read_command_line(QCoreApplication::arguments(), &str_address, &str_port);
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside the address
    // would not be replaced by the port.
    LCD_IPADDRESS = LCD_IPADDRESS.arg(str_address, str_port);
    WEBSOCKER_CONNECT_URL = WEBSOCKER_CONNECT_URL.arg(str_address, str_port);

    bool b_logged_in = login_to_service();
    if (b_logged_in) {
        startAutoReport();
    } else {
        qDebug() << "login failed!";
        // A failed login does not end start-up: the panel comes up and shows itself as not
        // connected.
        post_not_connected();
    }
    startKeyEventDriver();

    // Null until hand_over_to_plugins creates them, so the deletes at the end also suit the paths
    // where it does not.
    QSettings *p_plugin_user = nullptr;
    QSettings *p_plugin_product = nullptr;
    bool b_go_on = hand_over_to_plugins(&p_plugin_user, &p_plugin_product);
    int n_result = 1;
    if (b_go_on) {
        // Posted only now, after the hand-over, so that the plug-ins have had their chance to
        // initialise and can react to it.
        if (!b_logged_in) {
            g_messageHandler->PostMessage(MSG_LOGIN_FAILED, 0, nullptr);
        }
        // The end of start-up is announced twice: to the core plug-in directly and to the handlers
        // of the global message route.
        auto *p_center = find_object<krp::IMessageCenter>("krp_default_messagecenter");
        if (p_center != nullptr) {
            send_to(p_center, kCorePlugin,
                    p_center->CreateMessage(MSG_STARTUP_FINISHED, nullptr, 0, nullptr, 0));
        }
        g_messageHandler->PostMessage(MSG_STARTUP_FINISHED, 0, nullptr);
        n_result = QCoreApplication::exec();
    }

    // Shutdown order: the framework stops before the settings are deleted, because the plug-ins
    // were given their addresses. The translator goes before the application object, which it is
    // still registered with.
    p_app->releaseLog();
    p_framework->Stop();
    delete p_plugin_user;
    delete p_plugin_product;
    delete p_settings;
    delete p_translator;
    delete p_app;
    return n_result;
}
