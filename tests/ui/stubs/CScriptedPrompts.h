// Answers the dialog's boxes from a script and records what it was asked, so no test ever
// waits on a real box or chooser.
#pragma once

#include "CUserPrompts.h"

#include <QString>
#include <QStringList>

#include <deque>

class CScriptedPrompts : public CUserPrompts {
public:
    void MessageBox(QWidget*, const QString& strText) override { m_messages.append(strText); }
    QString ChooseSourceFile(QWidget*) override {
        return Next(m_sourceAnswers, m_strSource, m_nSourceAsked);
    }
    QString ChooseDestFile(QWidget*) override {
        return Next(m_destAnswers, m_strDest, m_nDestAsked);
    }
    QString ChooseFormatFile(QWidget*) override {
        return Next(m_formatAnswers, m_strFormat, m_nFormatAsked);
    }
    QStringList ChooseCopyFiles(QWidget*) override {
        ++m_nCopiesAsked;
        return m_copies;
    }
    QString ChooseSampleRate(QWidget*) override {
        ++m_nRateAsked;
        return m_strRate;
    }
    QString ChooseCardImage(QWidget*) override { return m_strCardImage; }
    QString ChooseCardFolder(QWidget*) override { return m_strCardFolder; }
    QString ChoosePictureFile(QWidget*) override {
        return Next(m_pictureAnswers, m_strPicture, m_nPictureAsked);
    }

    // Each chooser takes the next answer of its queue; when the queue is empty, its set
    // answer. An empty answer is a cancelled chooser.
    std::deque<QString> m_sourceAnswers, m_destAnswers, m_formatAnswers, m_pictureAnswers;
    QString m_strSource, m_strDest, m_strFormat, m_strPicture;
    QString m_strCardImage, m_strCardFolder;
    QString m_strRate;    // the sample rate typed; empty: cancelled
    QStringList m_copies; // the copies chosen; none: cancelled
    QStringList m_messages;
    int m_nSourceAsked = 0;
    int m_nDestAsked = 0;
    int m_nFormatAsked = 0;
    int m_nPictureAsked = 0;
    int m_nRateAsked = 0;
    int m_nCopiesAsked = 0;

private:
    static QString Next(std::deque<QString>& answers, const QString& strSet, int& nAsked) {
        ++nAsked;
        if (answers.empty())
            return strSet;
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
