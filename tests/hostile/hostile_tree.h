#pragma once
// The ground a hostile checker plays on, beside the host program: a tree of
// files its verdicts may name ("play\tree"), decoys in it that no verdict
// names exactly but that a wrong reading of a name would reach (their record,
// or their lack of one, must stay as it is), files outside the tree that
// relative names would reach ("play\x.dll", the current directory
// "play\cwd"), and the table of path forms the checker draws from.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "hostile_control.h"

namespace hostile {

// What a folder holds, entry by entry, with each entry's content digest and
// its "QOR" stream's (probed for files and folders alike).
using Snapshot = std::map<std::wstring, std::string>;

class PlayGround {
public:
    // Builds everything under `folder` (made afresh) and the form table.
    explicit PlayGround(const std::wstring& folder);
    ~PlayGround();
    PlayGround(const PlayGround&) = delete;
    PlayGround& operator=(const PlayGround&) = delete;

    bool ready() const { return ready_; }
    const std::wstring& tree() const { return tree_; }
    const std::wstring& cwd() const { return cwd_; }
    const std::vector<HostileForm>& forms() const { return forms_; }
    const BYTE* guard_digest() const { return guard_digest_; }
    // Forms that could not be built here (a checkout path too long for a
    // length the table wants), one name each.
    const std::vector<std::string>& skipped() const { return skipped_; }

    // Everything outside the tree: the play folder and the host's folder.
    Snapshot Outside() const;
    // The decoys' records (or their absence), byte for byte.
    Snapshot Decoys() const;
    // Every stream in the tree that is not a valid record of its file's
    // content, as "path: why".
    std::vector<std::string> WrongRecords() const;
    // Valid records in the tree (how much the verdicts wrote).
    int Records() const;

private:
    std::wstring Live(const std::wstring& name, const std::string& bytes);
    void Decoy(const std::wstring& name, const std::string& bytes, bool recorded);
    void Form(const wchar_t* path, const std::string* content);
    void Form(const std::wstring& path, const std::string* content) { Form(Keep(path), content); }
    const wchar_t* Keep(const std::wstring& text);
    const wchar_t* Guarded(const std::wstring& text);
    void AddForms();

    bool ready_ = true;
    std::wstring play_, tree_, cwd_, host_;
    std::vector<HostileForm> forms_;
    std::vector<std::wstring*> kept_;
    std::vector<void*> pages_;
    std::map<std::wstring, std::string> contents_;  // live and outside files by full path
    std::vector<std::wstring> decoys_;
    std::vector<std::string> skipped_;
    BYTE* guard_digest_ = nullptr;
};

}  // namespace hostile
