#pragma once

#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;
class QDialogButtonBox;
class QGridLayout;
class QLabel;

// Asks for a start and a stop date and time of a fixed plot window; keeps
// the start before the stop by moving the other one a minute away.
class CustomPeriodSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CustomPeriodSelectDialog(QWidget* parent = nullptr);
    ~CustomPeriodSelectDialog() override;

    QDateTime startDateTime() const;
    QDateTime stopDateTime() const;

public slots:
    void setStartDateTime(QDateTime startDateTime);
    void setStopDateTime(QDateTime stopDateTime);
    void correctStartDateTime(QDateTime stopDateTime);
    void correctStopDateTime(QDateTime startDateTime);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Form {
        QGridLayout* gridLayout;
        QDialogButtonBox* buttonBox;
        QLabel* label;
        QLabel* label_2;
        QDateTimeEdit* startDateTimeEdit;
        QDateTimeEdit* stopDateTimeEdit;
    };
    void retranslate();

    Form* ui;
};
