#pragma once

#include <QDialog>

#include "frame/Properties.h"

class QTreeWidget;

namespace kx {

// The properties of one region: a two-column list of the rows given before it runs.
class CPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CPropertiesDlg(QWidget* parent, const PropertyRows& rows);

    [[nodiscard]] QTreeWidget* List() const { return list_; }

private:
    QTreeWidget* list_ = nullptr;
};

}  // namespace kx
