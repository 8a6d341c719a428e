#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>
#include <curl/curl.h>

class QSocketNotifier;

// libcurl's multi interface on the Qt event loop of the thread that owns this object: a socket
// notifier for each socket that curl watches and one timer for curl's own time-outs
// (curl_multi_socket_action). No thread of its own, and nothing polls.
class CurlMulti : public QObject {
    Q_OBJECT
public:
    // Neither call comes from inside a curl callback, so both may add and remove transfers.
    class Client {
    public:
        virtual void transferDone(CURL* easy, CURLcode result) = 0;
        // Curl has done all it could for the moment. Called last, so it may even destroy the
        // CurlMulti.
        virtual void settled() = 0;

    protected:
        ~Client() = default;
    };

    explicit CurlMulti(Client* client, QObject* parent = nullptr);
    ~CurlMulti() override;
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* handle() const { return m_multi; }
    bool add(CURL* easy);
    void remove(CURL* easy);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);

    CURLM* m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches; // kept per descriptor, and reused when curl opens it again
    Client* m_client;
};
