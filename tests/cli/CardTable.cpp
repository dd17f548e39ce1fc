/*
 * Builds card images that are damaged in known ways and scores recovered files against the sound
 * that was put on them. One table of plans drives it: a plan's place in the table is its row
 * number, both for the list of row names and for the builder that is run. A builder renders takes,
 * lays them out on an exFAT or FAT image, saves it and records in the row the audio that can be
 * found there. Scoring then needs just that row and the new files: it matches them to takes by
 * their bytes, not by their names, and counts the frames found and the frames that belong to no
 * take.
 */
#include "CardTable.h"

#include "CardBytes.h"
#include "CardImage.h"
#include "CliTest.h"
#include "ExFatImage.h"
#include "RenderedSound.h"
#include "Subprocess.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

// With the 44-byte header that the takes here start with, the first cluster of a take holds 32768
// - 44 = 32724 bytes of audio, or 8181 stereo 16-bit frames.
constexpr std::uint32_t kCluster = 32768;
const WavFormat kStereo{1, 2, 48000, 16};
const WavFormat kMono{1, 1, 48000, 16};

// The sounds a row's takes are cut from, rendered once per row folder.
class Sounds {
public:
    explicit Sounds(std::string folder) : m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
    }
    /// seconds of sound as raw samples; "" with m_why set where sox can't render it.
    std::string Get(Sound sound, int channels, double seconds,
                    const std::string& encoding = "signed-integer", int bits = 16) {
        // Calls share one raw file, so the samples are read into memory before the next call
        // renders over them.
        const std::string raw = m_folder + "/sound.raw";
        const std::string why =
            RenderRawSound(sound, encoding, bits, channels, seconds, m_folder, raw);
        // An empty string is the sign of failure. BuildCardRow looks for takes without audio after
        // the build and then reports the reason kept here.
        if (!why.empty()) {
            m_why = why;
            return "";
        }
        return ReadFile(raw);
    }
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder, m_why;
};

/// 16-bit samples scaled by gain: another take of the same sound, byte for byte its own.
std::string Scaled(const std::string& samples, double gain) {
    // The gain must keep the results within 16 bits, since nothing here clamps them; the gains in
    // this table lie between -1 and 1. With -0.6 a sample of 1000 becomes -600. An odd last byte
    // stays as it is.
    std::string out = samples;
    for (std::size_t at = 0; at + 1 < out.size(); at += 2) {
        const auto s = static_cast<std::int16_t>(Le16(out, at));
        PutLe16(out, at,
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * gain))));
    }
    return out;
}

/// A take that a recorder stopped by power loss leaves: RIFF and data sizes of 0.
std::string Unfinished(const WavFormat& format, const std::string& audio) {
    // Bytes 4 and 40 are the RIFF and data sizes of a 44-byte header with no chunk between fmt and
    // data. The sound itself stays in full behind it.
    std::string take = BuildWav(format, audio);
    PutLe32(take, 4, 0);
    PutLe32(take, 40, 0);
    return take;
}

// Rounds the length up to whole clusters with zeros; a length that is already a multiple stays. A
// take of 301956 bytes grows to 10 clusters of 32768, or 327680 bytes, with 25724 zeros at its
// end.
std::string PadToClusters(std::string bytes, std::uint64_t cluster) {
    bytes.resize((bytes.size() + cluster - 1) / cluster * cluster, '\0');
    return bytes;
}

// As many cluster numbers as it takes to hold the bytes, the last one perhaps partly filled:
// 327680 bytes from cluster 20 give 20 to 29. For 0 bytes the list is empty, so callers that use
// back() need a take with at least a header.
std::vector<std::uint32_t> Clusters(std::uint32_t first, std::size_t bytes, std::uint64_t cluster,
                                    std::uint32_t step = 1) {
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = first; clusters.size() * cluster < bytes; c += step)
        clusters.push_back(c);
    return clusters;
}

// A take of which every frame must be found. The count is taken from the finished TakeTruth
// because the audio has been moved into it by then.
TakeTruth Whole(std::string name, const WavFormat& format, std::string audio) {
    TakeTruth take{std::move(name), format, std::move(audio), 0};
    take.mustFind = take.Frames();
    return take;
}

// A take of which mustFind frames are enough, none by default. It is listed all the same so that
// ScoreFiles can match its frames and doesn't count them as junk.
TakeTruth Optional(std::string name, const WavFormat& format, std::string audio,
                   std::uint64_t mustFind = 0) {
    return TakeTruth{std::move(name), format, std::move(audio), mustFind};
}

using Builder = std::function<void(CardRow&, Sounds&, const std::string& image)>;

// A row's name, the words for its damage, and the function that writes the image and fills in the
// row's takes.
struct RowPlan {
    const char* name;
    const char* damage;
    Builder build;
};

// exFAT: takes of size 0, their audio ending in their last cluster, which ends in zeros,
// with what lies in the free clusters behind it.
void SizeZeroBefore(CardRow& row, Sounds& sounds, const std::string& image,
                    const std::function<std::string(Sounds&, TakeTruth*)>& behind) {
    ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
    // The cut at 9 clusters and 7000 bytes makes the take end early in its tenth cluster, whatever
    // the full length of the speech, so that padding leaves a long run of zeros before the foreign
    // data.
    const std::string speech = sounds.Get(Sound::speech, 2, 3).substr(0, 9 * kCluster + 7000);
    const std::string take = PadToClusters(Unfinished(kStereo, speech), kCluster);
    const auto clusters = Clusters(20, take.size(), kCluster);
    TakeTruth older;
    const std::string after = behind(sounds, &older);
    // The foreign data starts in the very next cluster: with the take in 20 to 29 it begins at 30,
    // with no gap that would give the take's end away.
    card.Leave(clusters.back() + 1, after);
    card.Write("TAKE0001.WAV", take, clusters, true, 0);
    card.Save();
    // The truth is the speech without its padding. Zeros that a recovered file holds past this end
    // are silence to ScoreFiles, neither found nor junk.
    row.takes.push_back(Whole("TAKE0001.WAV", kStereo, speech));
    // The random bytes leave older empty, so no take stands for them and whatever is recovered
    // from them counts as junk, apart from frames of silence.
    if (!older.audio.empty())
        row.takes.push_back(older);
}

// exFAT: four mono tracks recorded at once, their clusters in turns of run clusters each,
// listed with sizes of 0 and neither their chains nor their clusters written. pause: seconds
// of digital silence all four hold together, from their second second on (a recorder's
// inputs muted at once). bListed false: no entry names them (a quick format since), their
// headers are carved.
void FourAtOnce(CardRow& row, Sounds& sounds, const std::string& image, std::uint32_t run,
                double pause = 0, bool bListed = true) {
    ExFatImage card(image, 24, kCluster, PartitionTable::gpt);
    // The fourth track is the music again, inverted and quieter, so its bytes differ from the
    // second track's and ScoreFiles can tell the two apart.
    std::string tracks[] = {sounds.Get(Sound::speech, 1, 2.6), sounds.Get(Sound::music, 1, 2.6),
                            sounds.Get(Sound::field, 1, 2.6),
                            Scaled(sounds.Get(Sound::music, 1, 2.6), -0.6)};
    for (std::string& track : tracks) {
        // A mono 16-bit second is 96000 bytes, so the pause goes in at frame 48000 of each track
        // and the tracks stay in step. The length check keeps insert from throwing on a track that
        // failed to render. A pause of 1.2 seconds adds 115200 zeros.
        if (track.size() > 2 * 48000)
            track.insert(2 * 48000, std::string(2 * std::size_t(pause * 48000), '\0'));
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::string take = Unfinished(kMono, tracks[k]);
        std::vector<std::uint32_t> clusters;
        // The outer loop jumps over the other three tracks' runs and the inner one fills a run.
        // With run 2 the second track (k = 1) gets 22, 23, 30, 31, 38 and so on. Both loops test
        // the length, so the last run can end after its first cluster.
        for (std::uint32_t c = 20 + k * run; clusters.size() * kCluster < take.size(); c += 4 * run)
            for (std::uint32_t i = 0; i < run && clusters.size() * kCluster < take.size(); ++i)
                clusters.push_back(c + i);
        const std::string name = "TR" + std::to_string(k + 1) + "_0001.WAV";
        if (bListed) {
            card.Write(name, take, clusters, true, 0, false);
        } else {
            // The clusters of a track don't lie side by side, so its bytes are left on the card
            // one cluster at a time.
            for (std::size_t i = 0; i < clusters.size(); ++i)
                card.Leave(clusters[i], take.substr(i * kCluster, kCluster));
        }
        row.takes.push_back(
            Whole(bListed ? name : "track " + std::to_string(k + 1), kMono, tracks[k]));
    }
    card.Save();
}

// The table is built once, on first use. Row numbers are positions in it, so moving a plan changes
// the number under which BuildCardRow finds it.
const std::vector<RowPlan>& Plans() {
    static const std::vector<RowPlan> plans = {
        {"exFAT in an MBR, 32 KiB clusters", "two takes listed whole",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const std::string speech = sounds.Get(Sound::speech, 2, 3);
             const std::string music = sounds.Get(Sound::music, 2, 2.5);
             const std::string a = BuildWav(kStereo, speech), b = BuildWav(kStereo, music);
             // The second take starts right behind the first: three seconds of stereo sound and a
             // header are 576044 bytes, 18 clusters, so the first has 20 to 37 and the second
             // starts at 38.
             const auto first = Clusters(20, a.size(), kCluster);
             card.Write("TAKE0001.WAV", a, first, true, a.size());
             card.Write("TAKE0002.WAV", b, Clusters(first.back() + 1, b.size(), kCluster), true,
                        b.size());
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, speech),
                          Whole("TAKE0002.WAV", kStereo, music)};
         }},
        {"FAT16 in an MBR, 32 KiB clusters", "a take listed whole and a deleted take",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             CardImage card(image, CardLayout{160, kCluster, 16, PartitionTable::mbr});
             const std::string music = sounds.Get(Sound::music, 2, 2);
             const std::string speech = Scaled(sounds.Get(Sound::speech, 2, 3), 0.7);
             card.Copy("TAKE0001.WAV", BuildWav(kStereo, music));
             card.Copy("TAKE0002.WAV", BuildWav(kStereo, speech));
             card.Delete("TAKE0002.WAV");
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, music),
                          Whole("TAKE0002.WAV", kStereo, speech)};
         }},
        {"FAT16 in an MBR, 32 KiB clusters, its FAT written part of the way",
         "a take of size 0 whose chain stops after 5 of its clusters, its sound going on in "
         "the free clusters behind, beside a take listed whole",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             CardImage card(image, CardLayout{160, kCluster, 16, PartitionTable::mbr});
             const std::string music = sounds.Get(Sound::music, 2, 2);
             const std::string speech = sounds.Get(Sound::speech, 2, 3);
             card.Copy("TAKE0001.WAV", BuildWav(kStereo, music));
             const std::string take = Unfinished(kStereo, speech);
             std::vector<std::uint32_t> chain;
             for (std::uint32_t c = 40; c < 45; ++c)
                 chain.push_back(c);
             // Place lists the take with the size of the five clusters it is given, so the size is
             // set to 0 afterwards.
             card.Place("TAKE0002.WAV", take.substr(0, 5 * kCluster), chain);
             card.SetSize("TAKE0002.WAV", 0);
             // The rest of the take goes straight into the image from cluster 45 on, with no FAT
             // entry written, so those clusters still count as free. The count replaced equals the
             // count put in; otherwise everything behind it on the card would shift.
             card.Bytes().replace(card.ClusterOffset(45), take.size() - 5 * kCluster,
                                  take.substr(5 * kCluster));
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, music),
                          Whole("TAKE0002.WAV", kStereo, speech)};
         }},
        {"exFAT in a GPT, its FAT written part of the way",
         "a take whose entry holds the size of the last sync, 6 clusters allocated and "
         "chained, its sound going on in the free clusters behind",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::gpt);
             const std::string speech = sounds.Get(Sound::speech, 2, 3);
             const std::string take = Unfinished(kStereo, speech);
             // Entry and chain both stop at 6 * 32768 = 196608 bytes, in clusters 20 to 25. The
             // rest has to start at 26 for the sound to run on without a break.
             card.Write("TAKE0001.WAV", take.substr(0, 6 * kCluster),
                        Clusters(20, 6 * kCluster, kCluster), true, 6 * kCluster);
             card.Leave(26, take.substr(6 * kCluster));
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, speech)};
         }},
        {"four mono tracks recorded at once, in turns", "clusters A, B, C, D in turn, sizes 0",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             FourAtOnce(row, sounds, image, 1);
         }},
        {"four mono tracks recorded at once, in runs", "clusters A, A, B, B, C, C, D, D, sizes 0",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             FourAtOnce(row, sounds, image, 2);
         }},
        {"four mono tracks recorded at once, carved, in runs",
         "no entries, headers with sizes 0, clusters A, A, B, B, C, C, D, D",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             FourAtOnce(row, sounds, image, 2, 0, false);
         }},
        {"four mono tracks recorded at once, a pause of digital silence in all",
         "clusters A, B, C, D in turn, sizes 0, 1.2 s of zeros in each track together",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             FourAtOnce(row, sounds, image, 1, 1.2);
         }},
        {"FAT16 in a GPT, a deleted take fragmented around another take",
         "the deleted take's 20 first clusters, a listed take, then its other clusters",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             CardImage card(image, CardLayout{48, 8192, 16, PartitionTable::gpt});
             const std::string speech = sounds.Get(Sound::speech, 2, 3);
             const std::string music = sounds.Get(Sound::music, 2, 2);
             const std::string deleted = BuildWav(kStereo, speech), live = BuildWav(kStereo, music);
             // The listed take of 384044 bytes needs 47 clusters of 8 KiB. The deleted take has 10
             // to 29, the listed one 30 to 76, and the deleted one goes on from 10 + 20 + 47 = 77.
             const std::uint32_t head = 20, liveClusters = (live.size() + 8191) / 8192;
             std::vector<std::uint32_t> clusters;
             for (std::uint32_t i = 0; clusters.size() * 8192 < deleted.size(); ++i)
                 clusters.push_back(10 + i + (i < head ? 0 : liveClusters));
             card.Place("TAKE0001.WAV", deleted, clusters);
             card.Place("TAKE0002.WAV", live, Clusters(10 + head, live.size(), 8192));
             // Place edits the card in memory and Delete works through mtools, so the two takes
             // are written out to the image before the delete.
             card.Save();
             card.Delete("TAKE0001.WAV");
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, speech),
                          Whole("TAKE0002.WAV", kStereo, music)};
         }},
        {"a headerless tail beside its siblings",
         "a deleted take whose first two clusters a new file took, its tail in free clusters",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const std::string speech = sounds.Get(Sound::speech, 2, 3);
             const std::string music = sounds.Get(Sound::music, 2, 2);
             const std::string field = sounds.Get(Sound::field, 2, 2.5);
             const std::string first = BuildWav(kStereo, music), third = BuildWav(kStereo, field);
             const std::string old = BuildWav(kStereo, Scaled(speech, 0.8));
             // The old take is laid down first and NOTES.TXT is then written over its clusters 60
             // and 61, header included. In the other order the old take would overwrite the note.
             card.Leave(60, old);
             card.Write("TAKE0001.WAV", first, Clusters(20, first.size(), kCluster), true,
                        first.size());
             card.Write("NOTES.TXT", std::string(2 * kCluster, 'n'), {60, 61}, true, 2 * kCluster);
             card.Write("TAKE0003.WAV", third, Clusters(100, third.size(), kCluster), true,
                        third.size());
             card.Save();
             // The tail starts 65536 bytes into the old file, which is 65492 bytes into its audio,
             // a multiple of the 4-byte frame. So the remaining bytes are whole frames and can be
             // scored as they are.
             row.takes = {Whole("TAKE0001.WAV", kStereo, music),
                          Whole("TAKE0003.WAV", kStereo, field),
                          Whole("the tail of TAKE0002.WAV", kStereo, old.substr(2 * kCluster))};
         }},
        {"FAT16, a quick format with 8 KiB clusters over 1 KiB ones",
         "three takes left without entries: one whole, two unfinished",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             CardImage card(image, CardLayout{40, 1024, 16, PartitionTable::none});
             const std::string speech = sounds.Get(Sound::speech, 2, 2.5);
             const std::string music = sounds.Get(Sound::music, 2, 2);
             const std::string field = sounds.Get(Sound::field, 2, 1.5);
             // The note fills three of the old 1 KiB clusters ahead of the takes. Where a take
             // starts follows that old grid, and so it need not be at the start of an 8 KiB
             // cluster after the format.
             card.Copy("NOTES.TXT", std::string(3072, 'n'));
             card.Copy("TAKE0001.WAV", BuildWav(kStereo, speech));
             card.Copy("TAKE0002.WAV", Unfinished(kStereo, music));
             card.Copy("TAKE0003.WAV", Unfinished(kStereo, field));
             card.QuickFormat(8192);
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kStereo, speech),
                          Whole("TAKE0002.WAV", kStereo, music),
                          Whole("TAKE0003.WAV", kStereo, field)};
         }},
        {"size 0, then an older take of the same format",
         "the take's last cluster ends in zeros; the free clusters behind hold the middle of "
         "an older take of speech",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             SizeZeroBefore(row, sounds, image, [](Sounds& s, TakeTruth* older) {
                 // The older sound goes down without a header and is optional. Recovered as a file
                 // of its own it adds no junk, but joined to the end of TAKE0001 its frames lie
                 // past that take's end and are junk unless silent.
                 const std::string audio = Scaled(s.Get(Sound::music, 2, 2), 0.9);
                 *older = Optional("the older take", kStereo, audio);
                 return audio;
             });
         }},
        {"size 0, then random bytes",
         "the take's last cluster ends in zeros; a deleted "
         "compressed file's bytes behind it",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             SizeZeroBefore(row, sounds, image,
                            [](Sounds&, TakeTruth*) { return AudioBytes(8 * kCluster); });
         }},
        {"size 0, then a white-noise recording",
         "the take's last cluster ends in zeros; an older white-noise take behind it",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             SizeZeroBefore(row, sounds, image, [](Sounds& s, TakeTruth* older) {
                 const std::string audio = s.Get(Sound::whiteNoise, 2, 1.5);
                 *older = Optional("the white-noise take", kStereo, audio);
                 return audio;
             });
         }},
        {"size 0, its FAT holding only its first cluster",
         "the rest of its sound in the free clusters behind",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const std::string speech = sounds.Get(Sound::speech, 2, 2.3);
             const std::string take = Unfinished(kStereo, speech);
             card.Write("TAKE0001.WAV", take.substr(0, kCluster), {20}, true, 0);
             card.Leave(21, take.substr(kCluster));
             card.Save();
             // Just the sound in the one cluster that the FAT holds is required: (32768 - 44) / 4
             // = 8181 frames. More of the speech is credited when found.
             row.takes = {Optional("TAKE0001.WAV", kStereo, speech, (kCluster - 44) / 4)};
         }},
        {"a carved take with placeholder sizes", "no entry; its header says RIFF 36 and data 0",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const std::string speech = sounds.Get(Sound::speech, 2, 2.3);
             std::string take = BuildWav(kStereo, speech);
             // 36 is the RIFF size of a 44-byte header with no data: the size leaves out its own 8
             // leading bytes. The header thus agrees with itself but says nothing of the sound
             // behind it.
             PutLe32(take, 4, 36);
             PutLe32(take, 40, 0);
             card.Leave(20, take);
             card.Save();
             row.takes = {Optional("the carved take", kStereo, speech, (kCluster - 44) / 4)};
         }},
        {"a stereo take of one sound in both channels, its header lost, beside a mono sibling",
         "both listed whole; the stereo take's first 44 bytes zeros",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const std::string mono = sounds.Get(Sound::speech, 1, 3);
             const std::string both = SameInBoth(sounds.Get(Sound::music, 1, 2), 2);
             const std::string sibling = BuildWav(kMono, mono);
             std::string stereo = BuildWav(kStereo, both);
             // Zeros take the place of the header, so the file keeps its length and the sound its
             // offset. With the format gone from the card no frames are required, but a file
             // written as mono would fail SameFormat and its sound would be junk.
             stereo.replace(0, 44, std::string(44, '\0'));
             card.Write("TAKE0001.WAV", sibling, Clusters(20, sibling.size(), kCluster), true,
                        sibling.size());
             card.Write("TAKE0002.WAV", stereo, Clusters(60, stereo.size(), kCluster), true,
                        stereo.size());
             card.Save();
             row.takes = {Whole("TAKE0001.WAV", kMono, mono),
                          Optional("TAKE0002.WAV", kStereo, both)};
         }},
        {"a mono A-law take, its header lost", "listed whole; its first 44 bytes zeros",
         [](CardRow& row, Sounds& sounds, const std::string& image) {
             ExFatImage card(image, 24, kCluster, PartitionTable::mbr);
             const WavFormat aLaw{6, 1, 48000, 8};
             const std::string speech = sounds.Get(Sound::speech, 1, 3, "a-law", 8);
             std::string take = BuildWav(aLaw, speech);
             take.replace(0, 44, std::string(44, '\0'));
             card.Write("TAKE0001.WAV", take, Clusters(20, take.size(), kCluster), true,
                        take.size());
             card.Save();
             row.takes = {Optional("TAKE0001.WAV", aLaw, speech)};
         }},
    };
    return plans;
}

// A new file's format and audio, as its header says (the data chunk cut at the file's end).
struct NewAudio {
    WavFormat format;
    std::string audio;
    bool bOpened = false;
};

// bOpened stays false for a file without RIFF and WAVE marks, without a data chunk, or with no
// usable fmt chunk ahead of the data. ScoreFiles then counts the file's raw bytes instead of
// frames.
NewAudio OpenNew(const std::string& path) {
    NewAudio out;
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return out;
    bool bFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint64_t size = Le32(bytes, at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
            out.format.formatTag = Le16(bytes, at + 8);
            // Tag 0xFFFE marks the extensible form of the chunk, whose real format tag is the
            // first two bytes of the subformat, 24 bytes into the chunk's body.
            if (out.format.formatTag == 0xFFFE && at + 34 <= bytes.size())
                out.format.formatTag = Le16(bytes, at + 32);
            out.format.channels = Le16(bytes, at + 10);
            out.format.sampleRate = Le32(bytes, at + 12);
            out.format.bitsPerSample = Le16(bytes, at + 22);
            // A format with a frame size of 0 is not accepted, since the frame size divides the
            // audio's length below.
            bFormat = out.format.BlockAlign() > 0;
        } else if (bytes.compare(at, 4, "data") == 0 && bFormat) {
            // substr stops at the end of the file when the header claims more. The next step drops
            // a partial last frame: 10 bytes of 4-byte frames become 8.
            out.audio = bytes.substr(at + 8, size);
            out.audio.resize(out.audio.size() / out.format.BlockAlign() * out.format.BlockAlign());
            out.bOpened = true;
            return out;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a chunk of 5
        // bytes takes 8 + 5 + 1 = 14. The sum is done in 64 bits, so a huge size ends the loop
        // instead of wrapping round.
        at += 8 + size + (size & 1);
    }
    return out;
}

bool SameFormat(const WavFormat& a, const WavFormat& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
           a.bitsPerSample == b.bitsPerSample;
}

// The byte that a silent sample is made of: 0xD5 in A-law, 0xFF in mu-law, 0x80 in 8-bit PCM,
// whose samples are unsigned, and 0 for the rest.
char SilenceOf(const WavFormat& format) {
    if (format.formatTag == 6)
        return '\xD5';
    if (format.formatTag == 7)
        return '\xFF';
    return format.formatTag == 1 && format.bitsPerSample == 8 ? '\x80' : '\0';
}

} // namespace

const std::vector<std::string>& CardTableRows() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const RowPlan& plan : Plans())
            out.push_back(plan.name);
        return out;
    }();
    return names;
}

// Returns "" when the row is built, or else the reason why it can't be. The tools are looked for
// first, so that a missing one is named before anything is written. A row number outside the table
// makes at() throw.
std::string BuildCardRow(std::size_t i, const std::string& folder, CardRow& row) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "mkfs.exfat", "sox", "espeak-ng"}) {
        if (!ProgramExists(tool))
            return std::string(tool) + " is missing";
    }
    const RowPlan& plan = Plans().at(i);
    row = CardRow{plan.name, plan.damage, folder + "/card.img", {}};
    Sounds sounds(folder + "/sounds");
    plan.build(row, sounds, row.image);
    // The takes hold their samples in memory, so the rendered files can go before the row is used.
    fs::remove_all(folder + "/sounds");
    for (const TakeTruth& take : row.takes) {
        if (take.audio.empty())
            return sounds.Why().empty() ? "no sound for " + take.name : sounds.Why();
    }
    return "";
}

RowScore ScoreFiles(const CardRow& row, const std::vector<NewFile>& files) {
    RowScore score;
    score.takes.resize(row.takes.size());
    // One flag for each frame of each take, so a frame that turns up in two files is counted once.
    std::vector<std::vector<bool>> found(row.takes.size());
    // Every place of a window of at least 32 bytes in a take's audio, by its bytes; windows of
    // one byte value (silence) tell no place.
    std::unordered_map<std::string_view, std::pair<std::size_t, std::uint64_t>> places;
    std::vector<std::size_t> windows(row.takes.size());
    for (std::size_t t = 0; t < row.takes.size(); ++t) {
        const TakeTruth& take = row.takes[t];
        const std::size_t align = take.format.BlockAlign();
        score.takes[t].frames = take.Frames();
        found[t].assign(take.Frames(), false);
        // Rounded up to whole frames: 32 bytes for frames of 1, 2 or 4 bytes, 36 for frames of 6.
        windows[t] = (32 + align - 1) / align * align;
        const std::string_view audio(take.audio);
        // The bound amounts to f * align + window <= size, so the last window ends inside the
        // audio and a take shorter than one window adds none.
        for (std::uint64_t f = 0; (f + 1) * align + windows[t] <= audio.size() + align; ++f) {
            const std::string_view window = audio.substr(f * align, windows[t]);
            if (window.find_first_not_of(window[0]) != std::string_view::npos)
                places.emplace(window, std::pair{t, f});
        }
    }
    for (const NewFile& file : files) {
        const NewAudio audio = OpenNew(file.path);
        const std::string name = fs::path(file.path).filename();
        const std::size_t align = audio.bOpened ? audio.format.BlockAlign() : 1;
        const std::uint64_t frames = audio.audio.size() / align;
        // The take and the shift most of the file's windows agree on.
        std::map<std::pair<std::size_t, std::int64_t>, std::uint64_t> votes;
        // Every eighth frame is enough for a vote, since the shift is the same along an unbroken
        // stretch. A file that begins at frame 8181 of a take votes for shift 8181 at each place
        // it finds.
        for (std::uint64_t f = 0; f < frames; f += 8) {
            for (std::size_t t = 0; t < row.takes.size(); ++t) {
                if (f * align + windows[t] > audio.audio.size())
                    continue;
                const auto at =
                    places.find(std::string_view(audio.audio).substr(f * align, windows[t]));
                // Takes with equal window lengths look up the same bytes and get the same place,
                // so the vote goes to the take that owns it and not to all of them.
                if (at != places.end() && at->second.first == t)
                    ++votes[{t, std::int64_t(at->second.second) - std::int64_t(f)}];
            }
        }
        const auto best =
            std::max_element(votes.begin(), votes.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        std::uint64_t junk = 0;
        const char silence = audio.bOpened ? SilenceOf(audio.format) : '\0';
        const auto isSilence = [&](std::uint64_t f) {
            // A frame is silent when the first other byte lies at or past its end; npos, for no
            // such byte at all, is large enough to pass too.
            return audio.audio.find_first_not_of(silence, f * align) >= (f + 1) * align;
        };
        // No known sound, or a known one under the wrong format: nothing is credited to a take,
        // and each frame that isn't silent is junk. The test for end() comes first because best
        // can't be read without votes.
        if (best == votes.end() || !SameFormat(audio.format, row.takes[best->first.first].format)) {
            for (std::uint64_t f = 0; f < frames; ++f)
                junk += isSilence(f) ? 0 : 1;
            if (!audio.bOpened)
                junk += ReadFile(file.path).size() / 4; // no audio a player opens: bytes as frames
        } else {
            const auto [t, shift] = best->first;
            const TakeTruth& take = row.takes[t];
            score.takes[t].outcomes.push_back(file.outcome);
            // One shift serves the whole file. If a file leaves out a 32 KiB cluster in the middle
            // of a stereo take, the sound on one side of the gap is 8192 frames off and counts as
            // junk where it isn't silent.
            for (std::uint64_t f = 0; f < frames; ++f) {
                const std::int64_t g = std::int64_t(f) + shift;
                // g is negative for frames ahead of the take's start, as with shift -100 for the
                // first 100 frames. Matching frames count as found even when silent; silence that
                // doesn't match is neither found nor junk.
                if (g >= 0 && std::uint64_t(g) < take.Frames() &&
                    audio.audio.compare(f * align, align, take.audio, std::uint64_t(g) * align,
                                        align) == 0)
                    found[t][std::uint64_t(g)] = true;
                else if (!isSilence(f))
                    ++junk;
            }
        }
        if (junk > 0)
            score.junkFiles.push_back(name + ": " + std::to_string(junk) + " frames");
        score.junk += junk;
    }
    for (std::size_t t = 0; t < row.takes.size(); ++t)
        score.takes[t].found = std::count(found[t].begin(), found[t].end(), true);
    return score;
}
