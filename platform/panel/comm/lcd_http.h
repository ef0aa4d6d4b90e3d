// Panel communication library: the process-wide HTTP client of the service's
// API and the login through it.
#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

namespace LCD {
namespace ProtoModel {

// Login record of the panel.
struct User {
    QString str_name;
    QString str_password;
};

}  // namespace ProtoModel
}  // namespace LCD

class HttpSingleTon {
  public:
    // Created on first use, once, from any thread.
    static HttpSingleTon *getInstance();

    // Points the client at "<address>:<port>" of the service's API.
    void initHttpClient(const char *p_host_port);
    // POSTs a JSON body to a route ("/olvan/v1/..."); true when an HTTP answer
    // with status 200 came within the time-out, its body in p_answer.
    bool postJson(const QString &str_route, const QByteArray &body, QByteArray *p_answer);

    void setToken(const QString &str_token);
    QString token() const;

    static constexpr int kTimeoutMs = 5000;

  private:
    HttpSingleTon() = default;
    QString baseUrl() const;

    mutable std::mutex m_lock;
    QString str_base_;
    QString str_token_;
};

class HttpLogin {
  public:
    static HttpLogin *getInstance();
    // POST "/olvan/v1/system/auth/login"; true when the service answered code 0
    // with a token (kept by the HTTP client).
    bool login(const LCD::ProtoModel::User &st_user);

  private:
    HttpLogin() = default;
};
