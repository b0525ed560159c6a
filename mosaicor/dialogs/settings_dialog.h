// The print-settings dialog: never a window of its own, it builds the print-settings form,
// binds its controls to the selected printer configuration and moves its tiles into a
// collapsible category list placed into a host widget of the main window. It keeps the
// printer's presets (one settings file a printer, one group a preset).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;
class prefs_class;
class Ui_config;
class ScrollEater;
struct EmbeddedControls;

class config : public QDialog {
    Q_OBJECT
public:
    // model: the process's configuration model; host: the main window's widget with a
    // layout that takes the category list; job_mode: 1 when the program holds a print job
    config(prefs_class *model, QWidget *host, int job_mode);
    ~config() override;

    void update_controls();
    void update_measure_unit();
    void set_colormode_view(int job_mode);
    QStringList list_presets(const QString &printer);
    void save_preset(const QString &name, const QString &printer);
    int load_preset(const QString &name, const QString &printer);
    void delete_preset(const QString &name, const QString &printer);

    // where the main window keeps its measurement-unit factor (1.0 inches, 2.54
    // centimetres); centimetres while none is given
    static const double *unit_factor_source;

    Ui_config *ui = nullptr;
    QTreeWidget *categories = nullptr;
    EmbeddedControls *controls = nullptr;

Q_SIGNALS:
    void settingsChanged(int item);

public Q_SLOTS:
    void on_button_TestPage_clicked();
    void on_button_AdjustDotGain_clicked();

private:
    ScrollEater *eater = nullptr;
};

// the file of a printer's presets: the writable data location and the printer's short
// name reduced to a safe file name
QString preset_file_path(const QString &printer);

// A modal box titled "Orvantis" (the answer provider first); confirm: OK and Cancel with
// Cancel the default, else OK. 0 when OK was chosen, else 1; *out, when given, becomes 0.
int show_message_box(QWidget *parent, int confirm, const QString &text, const QString &informative, int *out);

class MyButton : public QPushButton {
    Q_OBJECT
public:
    MyButton(const QString &text, QTreeWidgetItem *item, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap open_arrow, closed_arrow;
    QTreeWidgetItem *item;
};

// the header of one category: a flat button that opens and closes it
class QtCategoryButton : public QWidget {
    Q_OBJECT
public:
    QtCategoryButton(const QString &caption, QTreeWidget *parent, QTreeWidgetItem *item, const QColor &colour);
    MyButton *button = nullptr;

public Q_SLOTS:
    void ButtonPressed();

private:
    QTreeWidgetItem *item;
};

// the wheel over a combo box or slider scrolls the category list instead
class ScrollEater : public QObject {
    Q_OBJECT
protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
