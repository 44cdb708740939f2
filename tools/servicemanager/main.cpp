// servicemanager: the stand-in service manager for host runs of the service
// tool. It listens on the binder stand-in's Unix-domain socket and answers
// one request per connection, in turn.
//
//   servicemanager [--socket PATH] [--ready-fd FD] [--demo]
//                  [--echo NAME]... [--silent NAME]... [--unreachable NAME]...
//
// --socket     the socket to create; default: $KESTREL_SERVICEMANAGER_SOCKET,
//              else "/tmp/kestrel-servicemanager.sock"
// --ready-fd   write one byte to FD and close it once the socket accepts
//              connections (a readiness handshake for scripts and tests)
// --demo       register "demo.echo", "demo.café" and "demo.silent"
// --echo NAME  register an echo service NAME (descriptor "kestrel.demo.IEcho")
// --silent NAME  register a service NAME that answers no transaction
// --unreachable NAME  list NAME without a binder behind it: lookups fail
//
// Services are listed in the order of the options. Each transaction a service
// receives is logged on standard output. SIGTERM or SIGINT removes the socket
// and ends the process with status 0. At start-up a socket at PATH that no
// manager answers on is replaced; anything else at PATH (a file, a directory,
// a symbolic link) is left alone and the manager exits with status 1.
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "servicemanager.h"
#include "wire.h"

namespace {

constexpr int kListenBacklog = 64;
constexpr int kClientTimeoutSeconds = 5;  // a stalled client cannot hold the manager longer
constexpr uint32_t kRequestHeaderBytes = 12;

char g_socket_path[sizeof(sockaddr_un::sun_path)];

void remove_socket_and_exit(int /*signal*/) {
    unlink(g_socket_path);
    _exit(0);
}

int listen_on(const char *path) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "servicemanager: socket path too long: %s\n", path);
        return -1;
    }
    strcpy(addr.sun_path, path);
    const int live = android::binder_connect(path);
    if (live >= 0) {
        close(live);
        fprintf(stderr, "servicemanager: a service manager already answers on %s\n", path);
        return -1;
    }
    // A socket nobody answers on was left behind by a manager that was killed:
    // it goes. Anything else at the path is not ours and stays.
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "servicemanager: %s exists and is not a socket; left alone\n", path);
            return -1;
        }
        unlink(path);
    } else if (errno != ENOENT) {
        fprintf(stderr, "servicemanager: cannot examine %s: %s\n", path, strerror(errno));
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0 ||
        listen(fd, kListenBacklog) < 0) {
        fprintf(stderr, "servicemanager: cannot listen on %s: %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

void serve_one(int client) {
    const timeval timeout = {kClientTimeoutSeconds, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::vector<uint8_t> request;
    if (!android::binder_recv_frame(client, &request) || request.size() < kRequestHeaderBytes) {
        return;
    }
    const uint32_t handle = android::binder_get_word(request.data());
    const uint32_t code = android::binder_get_word(request.data() + 4);
    const uint32_t flags = android::binder_get_word(request.data() + 8);
    android::Parcel data;
    android::Parcel reply;
    android::ParcelWire::set_bytes(&data, request.data() + kRequestHeaderBytes,
                                   request.size() - kRequestHeaderBytes);
    const android::status_t status = registry_dispatch(handle, code, flags, data, &reply);

    std::vector<uint8_t> answer;
    android::binder_put_word(&answer, static_cast<uint32_t>(status));
    const std::vector<uint8_t> &body = android::ParcelWire::bytes(reply);
    answer.insert(answer.end(), body.begin(), body.end());
    android::binder_send_frame(client, answer);
}

void usage() {
    fprintf(stderr,
            "usage: servicemanager [--socket PATH] [--ready-fd FD] [--demo]\n"
            "                      [--echo NAME]... [--silent NAME]... [--unreachable NAME]...\n");
}

}  // namespace

int main(int argc, char **argv) {
    enum { kOptSocket = 1, kOptReadyFd, kOptDemo, kOptEcho, kOptSilent, kOptUnreachable };
    static const option kOptions[] = {
        {"socket", required_argument, nullptr, kOptSocket},
        {"ready-fd", required_argument, nullptr, kOptReadyFd},
        {"demo", no_argument, nullptr, kOptDemo},
        {"echo", required_argument, nullptr, kOptEcho},
        {"silent", required_argument, nullptr, kOptSilent},
        {"unreachable", required_argument, nullptr, kOptUnreachable},
        {nullptr, 0, nullptr, 0},
    };
    const char *path = android::binder_socket_path();
    int ready_fd = -1;
    int opt;
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (opt) {
            case kOptSocket:
                path = optarg;
                break;
            case kOptReadyFd: {
                char *end = nullptr;
                errno = 0;
                const long fd = strtol(optarg, &end, 10);
                if (end == optarg || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) {
                    fprintf(stderr, "servicemanager: --ready-fd wants a descriptor: %s\n", optarg);
                    return 2;
                }
                ready_fd = static_cast<int>(fd);
                break;
            }
            case kOptDemo:
                registry_add_demo_set();
                break;
            case kOptEcho:
                registry_add_echo(optarg);
                break;
            case kOptSilent:
                registry_add_silent(optarg);
                break;
            case kOptUnreachable:
                registry_add_unreachable(optarg);
                break;
            default:
                usage();
                return 2;
        }
    }
    if (optind != argc) {
        usage();
        return 2;
    }

    const int listener = listen_on(path);
    if (listener < 0) {
        return 1;
    }
    strcpy(g_socket_path, path);  // fits: listen_on checked the length
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_socket_and_exit;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (ready_fd >= 0) {
        const char byte = 'R';
        if (write(ready_fd, &byte, 1) != 1) {
            fprintf(stderr, "servicemanager: cannot signal readiness: %s\n", strerror(errno));
        }
        close(ready_fd);
    }
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            fprintf(stderr, "servicemanager: accept: %s\n", strerror(errno));
            return 1;
        }
        serve_one(client);
        close(client);
    }
}
