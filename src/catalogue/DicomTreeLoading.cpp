// TDicomTree's loading: queueing folders, file lists, index documents and DICOMweb studies,
// reading the fetched bytes on the reader pool, filing each object under patient, study, series
// and image, and ending a run (finished, cancelled or stopped by errors).

#include "catalogue/DicomTreeParts.h"
#include "config/XmlDocs.h"
#include "dicom/DicomWeb.h"
#include "util/Errors.h"
#include "util/Host.h"
#include "util/NumberTexts.h"
#include "util/Progress.h"
#include "util/Strings.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <thread>

namespace tarvicon {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPatientKey = "Patient ID";
constexpr const char* kStudyKey = "Study Instance UID";
constexpr const char* kSeriesKey = "Series Instance UID;Image type";
constexpr const char* kImageKey = "Image number";

// "20070315" as "2007.03.15": characters 1–4, 5–6 and 7–8 of the first eight.
std::string StudyCaption(const TDicomObject& object) {
    std::string date = object.GetValue("Series date");
    if (date.empty()) date = object.GetValue("Study date");
    date = date.substr(0, 8);
    const auto part = [&](std::size_t at, std::size_t count) {
        return at < date.size() ? date.substr(at, count) : std::string();
    };
    return part(0, 4) + "." + part(4, 2) + "." + part(6, 2);
}

// Image number 7 as "0007"; without a number the value itself; "dummy" when empty.
std::string ImageCaption(const TDicomObject& object) {
    const std::string value = object.GetValue(kImageKey);
    const auto number = ParseInteger(Trim(value));
    std::string caption = value;
    if (number && *number >= INT32_MIN && *number <= INT32_MAX && *number != -1) {
        caption = std::to_string(*number + 10000).substr(1);
    }
    return caption.empty() ? "dummy" : caption;
}

void ListFolder(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind))
            ListFolder(it->path(), files);
        else
            files.push_back(it->path());
    }
}

} // namespace

std::string LoadToEnd(TDicomTree& tree) {
    struct TStopListener : ITreeListener {
        std::string Message;
        void LoadError(TDicomTree&, const std::string& message) override { Message = message; }
    } stop;
    const TScopedTreeListener listening(tree, stop);
    for (;;) {
        const int before = tree.Cache().Count();
        const bool more = tree.LoadStep();
        if (!more && !tree.Loading()) break;
        if (tree.Cache().FindFirst({TEntryState::Fetched, TEntryState::Failed}) < 0 &&
            before == tree.Cache().Count())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return stop.Message;
}

void TDicomTree::AddFolder(const std::string& folder) {
    std::vector<fs::path> files;
    ListFolder(folder, files);
    for (const fs::path& file : files)
        if (file.filename().string().rfind("Study_", 0) != 0) cache_->Add(file.string());
}

void TDicomTree::AddFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) cache_->Add(path);
}

void TDicomTree::AddDicomWeb(const std::string& address) {
    const TDicomWebAddress parsed = ParseDicomWebAddress(address);
    // Each series as one answer, one entry per instance it holds: a server sends a series far
    // faster that way than one request per instance, and needs no listing of its instances.
    const std::vector<TSeriesRetrieval> series = ListSeriesRetrievals(parsed);
    if (!series.empty()) {
        cache_->SetWebLogin(parsed.Login);
        for (const TSeriesRetrieval& one : series) cache_->Add(one.Reference, one.InstanceCount);
        return;
    }
    const int before = cache_->Count();
    try {
        // Each listed page is queued at once: the fetch threads retrieve it while the rest is listed.
        ListInstancePages(parsed, [&](std::vector<std::string>&& page) {
            if (cache_->Count() == before) cache_->SetWebLogin(parsed.Login);
            for (const std::string& reference : page) cache_->Add(reference);
        });
    } catch (...) {
        // A listing that fails half-way takes back what it queued: nothing of the address is filed.
        cache_->Truncate(before);
        throw;
    }
}

void TDicomTree::LoadIndex(const std::string& prefix, const std::string& key, const std::string& path) {
    TXmlDocument document;
    if (!document.Load(path)) RaiseError(document.ParseError().Message());
    for (const pugi::xpath_node& instance :
         SelectList(document.Node(), "/*//series[selected=\"1\"]/instance[@key]")) {
        const std::string k = instance.node().attribute("key").value();
        if (!key.empty()) {
            cache_->SetKey(key);
            cache_->Add("CRYPTED:" + k);
        } else {
            cache_->SetKey("");
            cache_->Add(prefix + k);
        }
    }
}

bool TDicomTree::PruneRun(TTreeNode& node) {
    auto& children = node.children_;
    for (auto it = children.begin(); it != children.end();) {
        if (PruneRun(**it)) {
            ReleaseNodes(**it);
            it = children.erase(it);
            KeysChanged(node);
        } else {
            ++it;
        }
    }
    if (&node == &root_) return false;
    const bool filed = node.object_ && filedThisRun_.count(node.object_.get()) > 0;
    return filed || (!node.object_ && node.children_.empty());
}

void TDicomTree::DropRun() {
    if (selected_ && selected_->object_ && filedThisRun_.count(selected_->object_.get()) > 0)
        SelectNode(nullptr);
    ChangingStructure([&] { PruneRun(root_); });
}

std::string TDicomTree::FileObject(std::unique_ptr<TDicomSingleImage> object,
                                   const std::optional<std::string>& readFailure) {
    Trace("Loading ");
    std::string pathText;
    ChangingStructure([&] {
        const bool failed = readFailure.has_value();
        TTreeNode* imageNode = nullptr;
        try {
            const TDicomObject& o = *object;
            TTreeNode& patient = FindOrAdd(root_, kPatientKey, LevelKey(o, kPatientKey),
                                           o.GetValue("Patient name") + " " + o.GetValue(kPatientKey));
            patient.expanded_ = true;
            TTreeNode& study = FindOrAdd(patient, kStudyKey, LevelKey(o, kStudyKey), StudyCaption(o));
            study.expanded_ = true;
            object->SetDescription(o.GetValue("0008.103E"));
            TTreeNode& series = FindOrAdd(study, kSeriesKey, LevelKey(o, kSeriesKey),
                                          o.Description() + " (" + o.GetValue("Modality") + ")");
            TTreeNode& image = FindOrAdd(series, kImageKey, LevelKey(o, kImageKey), ImageCaption(o));
            DestroyObject(image.object_); // a later file with the same number replaces it
            // with its own caption: the error of a file it replaces goes with that file.
            image.caption_ = ImageCaption(o);
            image.object_ = std::move(object);
            filedThisRun_.insert(image.object_.get());
            imageNode = &image;
            pathText = std::string(Trim(patient.caption_ + " / " + study.caption_ + " / " + series.caption_ +
                                        " / " + image.caption_));
        } catch (const std::exception&) {
            if (!failed) throw;
        }
        if (!failed) return;
        if (!imageNode) {
            auto node = std::make_unique<TTreeNode>();
            node->caption_ = pathText;
            node->picture_ = TNodePicture::Error;
            node->parent_ = &root_;
            node->object_ = std::move(object);
            filedThisRun_.insert(node->object_.get());
            root_.children_.push_back(std::move(node));
            KeysChanged(root_);
            imageNode = root_.children_.back().get();
        }
        imageNode->caption_ = std::string(Trim(imageNode->caption_ + " Error: " + *readFailure));
    });
    if (readFailure) RaiseError(*readFailure);
    return pathText;
}

void TDicomTree::StopRun(bool cancelled, const std::string& lastFailure) {
    DropPending();
    cache_->Clear();
    loading_ = false;
    EndProgress();
    // A cancel takes back what this run filed; the series of earlier runs stay as they were.
    if (cancelled) DropRun();
    filedThisRun_.clear();
    if (!lastFailure.empty()) {
        const std::string message = "Too many errors:\r\n" + lastFailure;
        if (listeners_.empty())
            Host().Notice(message);
        else
            Tell([&](ITreeListener& l) { l.LoadError(*this, message); });
    }
}

TWorkQueue& TDicomTree::Readers() {
    if (!readers_) readers_ = std::make_unique<TWorkQueue>();
    return *readers_;
}

void TDicomTree::DropPending() {
    for (TPendingFile& file : pending_) file.Read.wait(); // the readers still hold the objects
    pending_.clear();
}

bool TDicomTree::LoadStep() {
    const std::uint64_t t0 = Host().TickCount();
    const int n = cache_->Count();
    progressTotal_ = std::max(progressTotal_, n);
    if (!loading_ && n == 0 && pending_.empty()) return false;
    // The readers run on other threads and never ask the host: the Shift state (the
    // diagnostic dump) is read here, their notices come back with their results.
    const bool shiftHeld = Host().ShiftHeld();
    bool noneReady = false;
    std::string lastFailure;
    do {
        // Ready entries go to the readers in queue order, a few ahead of the filing, so that
        // parsing and decoding use every core while the tree files one result after another.
        while (pending_.size() < kReadAhead) {
            auto taken = cache_->TakeFirst({TEntryState::Fetched, TEntryState::Failed});
            if (!taken) break;
            if (!loading_) {
                errorCount_ = 0;
                loading_ = true;
                loadStart_ = Host().TickCount();
                bytesLoaded_ = 0;
                progressTotal_ = cache_->Count();
                filedThisRun_.clear();
                StartProgress(cache_->HasKey() ? "Loading and decrypting DICOM files"
                                               : "Loading DICOM files");
            }
            // A failure's message is read like a file's bytes and fails as one.
            TByteBuffer bytes = std::move(taken->Bytes);
            if (taken->State != TEntryState::Fetched) {
                const std::size_t size = taken->Text.size();
                bytes = TByteBuffer::Adopt(std::move(taken->Text), 0, size);
            }
            bytesLoaded_ += bytes.size();
            std::string rate;
            if (t0 != loadStart_)
                rate = FormatFixed(double(bytesLoaded_) / 1024 / double(t0 - loadStart_), 1) + " MB/sec";
            if (cache_->MaxActive() > 1)
                rate += "   (\xC2\xA4" + std::to_string(cache_->ActiveCount() + 1) + ")";
            auto object = std::make_unique<TDicomSingleImage>();
            object->SetOnGetTradeOff(onGetTradeOff_);
            TDicomSingleImage* reading = object.get();
            auto read =
                Readers().Submit([reading, shiftHeld, bytes = std::move(bytes)]() mutable -> TReadResult {
                    TReadResult result;
                    TReadContext context;
                    context.DumpRequested = shiftHeld;
                    try {
                        reading->LoadFromBytes(std::move(bytes), context);
                    } catch (const std::exception& error) {
                        result.Failure = error.what();
                    }
                    result.Notices = std::move(context.Notices);
                    return result;
                });
            pending_.push_back({taken->Index, std::move(rate), std::move(object), std::move(read)});
        }
        if (pending_.empty()) {
            noneReady = true;
            break;
        }
        TPendingFile next = std::move(pending_.front());
        pending_.pop_front();
        const TReadResult result = next.Read.get();
        for (const std::string& notice : result.Notices) Host().Notice(notice);
        std::string pathText;
        try {
            pathText = FileObject(std::move(next.Object), result.Failure);
        } catch (const std::exception& error) {
            ++errorCount_;
            lastFailure = error.what();
        }
        if (errorCount_ >= 5) {
            StopRun(false, lastFailure);
            return false;
        }
        if (!UpdateProgress(next.Index, progressTotal_, pathText, std::nullopt, next.Rate)) {
            StopRun(true, "");
            return false;
        }
    } while (Host().TickCount() == t0);

    // Settled: no fetch thread left and every entry taken, in one look at the queue, so that a
    // result stored by the last thread just now is not lost to the squeeze.
    if (noneReady && loading_ && cache_->Settled()) FinishRun();
    return true;
}

void TDicomTree::FinishRun() {
    loading_ = false;
    std::exception_ptr failure;
    try {
        UpdateProgress(0, 1, "", std::string("Squeezing image data"), std::nullopt);
        Squeeze();
    } catch (...) {
        failure = std::current_exception();
    }
    cache_->Clear();
    filedThisRun_.clear();
    try {
        if (!SelectedObject()) SelectNext();
    } catch (...) {
        EndProgress();
        throw;
    }
    EndProgress();
    Tell([&](ITreeListener& l) { l.LoadingFinished(*this); });
    if (failure) std::rethrow_exception(failure);
}

} // namespace tarvicon
