/*
 * Sends JSON requests to the panel's service over HTTP and keeps the token of the last successful
 * login. initHttpClient has to set the address before postJson can succeed; login builds on
 * postJson and stores the token in the shared client. One mutex guards the address and the token,
 * and it is held just for a copy, so a slow request does not block other threads.
 */
#include "comm/lcd_http.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const char *const kLoginRoute = "/olvan/v1/system/auth/login";

}  // namespace

HttpSingleTon *HttpSingleTon::getInstance() {
    static HttpSingleTon s_instance;
    return &s_instance;
}

void HttpSingleTon::initHttpClient(const char *p_host_port) {
    std::lock_guard<std::mutex> st_guard(m_lock);
    // A null address leaves the base empty, which makes postJson return false before it sends
    // anything. The token goes too, as it belonged to the previous address.
    str_base_ = p_host_port ? QStringLiteral("http://") + QString::fromUtf8(p_host_port) : QString();
    str_token_.clear();
}

QString HttpSingleTon::baseUrl() const {
    std::lock_guard<std::mutex> st_guard(m_lock);
    return str_base_;
}

void HttpSingleTon::setToken(const QString &str_token) {
    std::lock_guard<std::mutex> st_guard(m_lock);
    str_token_ = str_token;
}

QString HttpSingleTon::token() const {
    std::lock_guard<std::mutex> st_guard(m_lock);
    return str_token_;
}

// The network manager is made per call on the calling thread, so the client
// can be used from any thread that the framework calls in on.
bool HttpSingleTon::postJson(const QString &str_route, const QByteArray &body, QByteArray *p_answer) {
    QUrl st_url(baseUrl() + str_route, QUrl::StrictMode);
    // The port must be written out: port() returns -1 when the URL has none.
    if (!st_url.isValid() || st_url.host().isEmpty() || st_url.port() <= 0) {
        return false;
    }
    QNetworkAccessManager st_manager;
    QNetworkRequest st_request(st_url);
    st_request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    st_request.setTransferTimeout(kTimeoutMs);
    QNetworkReply *p_reply = st_manager.post(st_request, body);
    QEventLoop st_loop;
    QObject::connect(p_reply, &QNetworkReply::finished, &st_loop, &QEventLoop::quit);
    // If the reply has already finished, its signal will not come again and the loop would never
    // quit.
    if (!p_reply->isFinished()) {
        // Blocks the caller, yet timers and other events still run on this thread, so a caller
        // must expect to be re-entered. The transfer time-out is what ends the wait when no answer
        // comes.
        st_loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    int n_status = p_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool b_ok = p_reply->error() == QNetworkReply::NoError && n_status == 200;
    if (b_ok && p_answer != nullptr) {
        *p_answer = p_reply->readAll();
    }
    delete p_reply;
    return b_ok;
}

HttpLogin *HttpLogin::getInstance() {
    static HttpLogin s_instance;
    return &s_instance;
}

bool HttpLogin::login(const LCD::ProtoModel::User &st_user) {
    QJsonObject st_body;
    st_body.insert(QStringLiteral("username"), st_user.str_name);
    st_body.insert(QStringLiteral("password"), st_user.str_password);
    QByteArray answer;
    HttpSingleTon *p_client = HttpSingleTon::getInstance();
    if (!p_client->postJson(QString::fromLatin1(kLoginRoute),
                            QJsonDocument(st_body).toJson(QJsonDocument::Compact), &answer)) {
        return false;
    }
    QJsonParseError st_error;
    QJsonDocument st_doc = QJsonDocument::fromJson(answer, &st_error);
    if (st_error.error != QJsonParseError::NoError || !st_doc.isObject()) {
        return false;
    }
    QJsonObject st_answer = st_doc.object();
    QJsonValue st_code = st_answer.value(QStringLiteral("code"));
    if (!st_code.isDouble() || st_code.toDouble() != 0.0) {
        return false;
    }
    // A missing "data" or "token" ends up as an empty string here, so one test covers both.
    QString str_token =
        st_answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    if (str_token.isEmpty()) {
        return false;
    }
    // Reached only after every check, so a failed login leaves an earlier token in place.
    p_client->setToken(str_token);
    return true;
}
