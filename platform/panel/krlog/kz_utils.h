// Utility library of the panel: file name helpers.
#pragma once

#include <QString>
#include <QStringList>

namespace KZ {
namespace Utils {

class FileName {
  public:
    static FileName fromString(const QString &str_path) { return FileName(str_path); }
    // The last component of the path, or, with n_path_components > 0, that
    // many parent components in front of it as well.
    QString fileName(int n_path_components = 0) const {
        QString str_clean = str_path_;
        while (str_clean.size() > 1 && str_clean.endsWith(QLatin1Char('/'))) {
            str_clean.chop(1);
        }
        QStringList lst_parts = str_clean.split(QLatin1Char('/'));
        int n_take = qMin(lst_parts.size(), n_path_components + 1);
        return lst_parts.mid(lst_parts.size() - n_take).join(QLatin1Char('/'));
    }

  private:
    explicit FileName(const QString &str_path) : str_path_(str_path) {}
    QString str_path_;
};

}  // namespace Utils
}  // namespace KZ
