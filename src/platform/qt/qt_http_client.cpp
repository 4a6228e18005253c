/*
 * Sends one request per call and reports its outcome when the reply finishes. `send` starts the Qt
 * request and hangs its handlers on the reply; they share one Transfer, which gathers the body and
 * records why we cut it short. A handler that ends the transfer early sets `failure` before
 * `abort()`, because abort makes the reply emit `finished`, and that handler picks the outcome
 * from it and calls the completion.
 */
#include "platform/qt/qt_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace morvane {

QtHttpClient::QtHttpClient(TlsSettings tls) : manager_(std::make_unique<QNetworkAccessManager>()), tls_(std::move(tls)) {}

QtHttpClient::~QtHttpClient() = default;

namespace {

// Errors Qt reports for an answer that did arrive whole, only with a status other than success.
bool isStatusError(QNetworkReply::NetworkError e) {
    // Qt numbers content errors from 201 and server errors from 401: a 404 arrives as 203 and a
    // 500 as 401, so both count as answers. Connection errors, below 100, do not.
    int code = static_cast<int>(e);
    return (code >= 201 && code < 300) || (code >= 401 && code < 500);
}

struct Transfer {
    std::function<void(HttpResponse)> completion;
    std::size_t limit = 0;
    std::string body;
    const char* failure = nullptr;  // set when we ended the transfer ourselves
};

}  // namespace

void QtHttpClient::send(const HttpRequest& request, std::function<void(HttpResponse)> completion) {
    QNetworkRequest q(QUrl(QString::fromStdString(request.url)));
    if (!tls_.extraCertificatesPem.empty()) {
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(tls_.extraCertificatesPem)));
        q.setSslConfiguration(ssl);
    }
    q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (auto& [name, value] : request.headers) q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // The floor keeps `ms` at 1 or more, since a transfer timeout of 0 switches Qt's off. Infinity
    // and NaN become a day, 86,400,000 ms, which still fits an int.
    double seconds = std::isfinite(request.timeout) ? std::clamp(request.timeout, 0.001, 86400.0) : 86400.0;
    auto ms = static_cast<int>(std::lround(seconds * 1000));
    q.setTransferTimeout(ms);

    auto transfer = std::make_shared<Transfer>();
    transfer->completion = std::move(completion);
    transfer->limit = request.maximumBodySize;

    QNetworkReply* reply = request.method == "GET" && request.body.empty()
                               ? manager_->get(q)
                               : manager_->sendCustomRequest(q, QByteArray::fromStdString(request.method),
                                                             QByteArray::fromStdString(request.body));
    // Qt's transfer timeout starts again whenever bytes move, so a slow trickle could outlast it;
    // this timer bounds the whole exchange.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, transfer] {
        transfer->failure = "timed out";
        reply->abort();
    });
    deadline->start(ms);

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        if (transfer->failure) return;
        QByteArray chunk = reply->readAll();
        // Exactly `limit` bytes pass: with a limit of 10 and 8 held, a chunk of 2 is kept and one
        // of 3 aborts.
        if (transfer->body.size() + static_cast<std::size_t>(chunk.size()) > transfer->limit) {
            transfer->failure = "body too large";
            reply->abort();
            return;
        }
        transfer->body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        bool ok = false;
        auto announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > 0 && static_cast<unsigned long long>(announced) > transfer->limit && !transfer->failure) {
            transfer->failure = "body too large";
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, deadline, transfer] {
        deadline->stop();
        reply->deleteLater();
        HttpResponse r;
        if (!transfer->failure && reply->bytesAvailable() > 0) {
            QByteArray rest = reply->readAll();
            if (transfer->body.size() + static_cast<std::size_t>(rest.size()) > transfer->limit)
                transfer->failure = "body too large";
            else transfer->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
        }
        // A status alone is not enough: a connection lost halfway through a 200 body has one too,
        // and must give an error, not a truncated body.
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        auto error = reply->error();
        if (transfer->failure) {
            r.error = transfer->failure;
        } else if (status.isValid() && (error == QNetworkReply::NoError || isStatusError(error))) {
            r.received = true;
            r.status = status.toInt();
            r.body = std::move(transfer->body);
        } else {
            r.error = reply->errorString().toStdString();
        }
        auto done = std::move(transfer->completion);
        if (done) done(std::move(r));
    });
}

}  // namespace morvane
