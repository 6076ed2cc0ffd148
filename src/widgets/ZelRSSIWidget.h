#pragma once

#include <QWidget>

// A signal-strength gauge: the value with its unit and five level bars of
// growing height, lit from left to right as the value rises through the
// range, under a title. It takes any real value within its range.
class ZelRSSIWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZelRSSIWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    qreal getValue() const { return value; }
    qreal getMinimum() const { return minimum; }
    qreal getMaximum() const { return maximum; }
    QString getTitle() const { return title; }
    QString getUnit() const { return unit; }

signals:
    void valueChanged(qreal value);

public slots:
    void setValue(qreal value);
    void setValue(int value);
    void setMaximum(qreal maximum);
    void setMaximum(int maximum);
    void setMinimum(qreal minimum);
    void setMinimum(int minimum);
    void setRange(qreal minimum, qreal maximum);
    void setRange(int minimum, int maximum);
    void setTitle(QString title);
    void setUnit(QString unit);
    void reset();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintReading(QPainter& painter, int w, int h, int A, int B) const;
    void paintBar(QPainter& painter, int w, int h, int i) const;
    bool barLit(int i) const;

    qreal value = 0;
    qreal minimum = 0;
    qreal maximum = 100;
    QString title = QStringLiteral("Title");
    QString unit = QStringLiteral("u");
};
