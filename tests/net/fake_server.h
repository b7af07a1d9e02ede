#pragma once
// A stand-in business server speaking the network protocol in this process, with users, sessions
// that the test can expire, and methods that show chunking, slowness and refusals.
#include "cfbiz.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeBizServer final : public cfbiz::BusinessService::Service {
public:
    struct User {
        std::string password;
        bool disabled = false;
    };

    // Plaintext on 127.0.0.1 unless certificate and key (PEM) are given.
    explicit FakeBizServer(const std::string& certPem = {}, const std::string& keyPem = {})
    {
        // The users are in place before BuildAndStart, because a handler may run as soon as the
        // server listens.
        users["admin"] = {"s3cret"};
        users["viewer"] = {"look"};
        users["gone"] = {"old", true};
        grpc::ServerBuilder b;
        std::shared_ptr<grpc::ServerCredentials> creds;
        if (certPem.empty()) {
            creds = grpc::InsecureServerCredentials();
        } else {
            grpc::SslServerCredentialsOptions o;
            o.pem_key_cert_pairs.push_back({keyPem, certPem});
            creds = grpc::SslServerCredentials(o);
        }
        // Port 0 lets the system choose; BuildAndStart later writes the real number into port,
        // which tests read to connect.
        b.AddListeningPort("127.0.0.1:0", creds, &port);
        b.RegisterService(this);
        server = b.BuildAndStart();
    }
    // Handlers use the maps and the mutex, so the server shuts down before these members are
    // destroyed. Calls still running get two seconds before they are cancelled.
    ~FakeBizServer() override { server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2)); }

    // Every session ends, as after the idle time.
    void expireSessions()
    {
        std::lock_guard lock(mutex);
        tokens.clear();
    }
    size_t sessions()
    {
        std::lock_guard lock(mutex);
        return tokens.size();
    }

    grpc::Status SignIn(grpc::ServerContext*, const cfbiz::SignInRequest* req, cfbiz::SignInReply* reply) override
    {
        std::lock_guard lock(mutex);
        auto u = users.find(req->user());
        // An unknown user and a wrong password get the same answer, and a disabled account is
        // revealed only to someone with its right password. Refusals travel as a result under an
        // OK status.
        if (u == users.end() || u->second.password != req->password()) {
            reply->set_result(-1);
            reply->set_message("用户名或密码错误");
        } else if (u->second.disabled) {
            reply->set_result(-2);
            reply->set_message("账户已停用，请联系管理员");
        } else {
            // Every sign-in adds a new token, so one user can hold several sessions at once.
            std::string token = std::to_string(rng());
            tokens[token] = req->user();
            reply->set_token(token);
            reply->set_user(req->user());
            reply->set_idle_timeout_seconds(3600);
        }
        return grpc::Status::OK;
    }

    grpc::Status SignOut(grpc::ServerContext*, const cfbiz::SignOutRequest* req, cfbiz::SignOutReply*) override
    {
        std::lock_guard lock(mutex);
        tokens.erase(req->token());
        return grpc::Status::OK;
    }

    // Methods: "Echo" answers the document; "Chunks" answers the document N times (N = chunkCount) one
    // chunk each, cut at byte cutAt so a character may span chunks; "Sleep" waits sleepMs; "Refuse"
    // answers -3; "WhoAmI" the session's user; anything else -1 "unknown method".
    grpc::Status Call(grpc::ServerContext*, const cfbiz::CallRequest* req,
                      grpc::ServerWriter<cfbiz::CallReply>* writer) override
    {
        calls++;
        std::string user;
        {
            std::lock_guard lock(mutex);
            requestIds.push_back(req->request_id());
            if (unavailableTimes > 0) {
                --unavailableTimes;
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "数据库暂时不可用，请稍后再试");
            }
            auto t = tokens.find(req->token());
            if (t == tokens.end())
                return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "session expired");
            user = t->second;
        }
        cfbiz::CallReply r;
        const std::string& m = req->method();
        if (m == "Echo" || m == "WhoAmI") {
            r.set_result(0);
            r.set_data(m == "Echo" ? req->document() : user);
            writer->Write(r);
        } else if (m == "Chunks") {
            std::string whole;
            for (int i = 0; i < chunkCount; ++i)
                whole += req->document();
            r.set_result(chunkCount);
            r.set_message("分块");
            for (size_t at = 0; at < whole.size(); at += size_t(cutAt)) {
                r.set_data(whole.substr(at, size_t(cutAt)));
                writer->Write(r);
                r.clear_result();
                r.clear_message();
            }
        } else if (m == "Sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
            r.set_result(0);
            writer->Write(r);
        } else if (m == "Refuse") {
            r.set_result(-3);
            r.set_message("规则已被其他用户修改");
            writer->Write(r);
        } else {
            r.set_result(-1);
            r.set_message("未知的业务方法");
            writer->Write(r);
        }
        return grpc::Status::OK;
    }

    int port = 0;
    std::map<std::string, User> users;
    std::atomic<int> calls{0};
    std::atomic<int> sleepMs{0};
    int chunkCount = 1;
    int cutAt = 7;
    // The next calls answered UNAVAILABLE, and the request id of every call as it came.
    int unavailableTimes = 0;
    std::vector<std::string> requestIds;

private:
    std::unique_ptr<grpc::Server> server;
    std::mutex mutex;
    std::map<std::string, std::string> tokens;
    std::mt19937_64 rng{std::random_device{}()};
};
