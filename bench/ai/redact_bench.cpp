// Name removal for one request of a large organization: 2,000 students and 4,000 family
// members (and 150 staff), a 5,000-character section with notes. Times removing the names
// and putting them back in an echoed answer, per request (p50, p99 of the thread's processor
// time against the 5 ms limit, and of wall time, which a loaded machine stretches),
// the building of the organization's index (once per change of its names), and the round
// trip of the same prompt to a model endpoint that answers at once (argv[1], the fake one of
// run.sh), to give the removal's share of a request.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "assist/assistant.hpp"
#include "assist/model.hpp"
#include "assist/names.hpp"

using namespace velmora::assist;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kFirst = {
    "Maya",   "Liam",    "Sofía",  "Noah",  "Aaliyah",  "Mateo", "Zara",   "Ethan",
    "Chloé",  "Diego",   "Amara",  "Owen",  "Isabella", "Jamal", "Mei",    "Hiroshi",
    "Fatima", "Omar",    "Priya",  "Arjun", "Olga",     "Ivan",  "Nguyen", "Linh",
    "Kwame",  "Ama",     "José",   "Lucía", "Mohammed", "Layla", "Elena",  "Paolo",
    "Grace",  "Min-jun", "Ji-woo", "Hoa",   "Luis",     "Ana",   "Ngozi",  "Chidi"};
const std::vector<std::string> kLast = {
    "Rodríguez", "Nguyen",   "Johnson", "Rossi",     "Park",    "Ahmed",       "Williams", "García",
    "Carter",    "Kim",      "Morales", "Okafor",    "Fischer", "Smith-Jones", "O'Brien",  "Müller",
    "Kowalski",  "Haddad",   "Singh",   "Patel",     "Ivanova", "Tanaka",      "Chen",     "Wang",
    "Da Silva",  "Van Dijk", "Mensah",  "Hernández", "López",   "Schmidt"};

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The processor time of this thread, in milliseconds: a request's own work, without the time a
// busy machine kept the thread waiting.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    std::mt19937 rng(4711);
    std::vector<Person> people;
    for (int i = 0; i < 2000; ++i) {
        // Names get a number-free but distinct touch so the index really holds 6,000 people.
        std::string first = pick(rng, kFirst), last = pick(rng, kLast) + (i % 7 ? "" : "a");
        people.push_back({"s" + std::to_string(i), Person::Kind::student, {first, last}});
        if (i % 5 == 0) people.back().names.push_back(pick(rng, kFirst));
    }
    for (int i = 0; i < 4000; ++i)
        people.push_back({"f" + std::to_string(i),
                          Person::Kind::family,
                          {pick(rng, kFirst) + " " + pick(rng, kLast)}});
    for (int i = 0; i < 150; ++i)
        people.push_back({"t" + std::to_string(i),
                          Person::Kind::staff,
                          {pick(rng, kFirst) + " " + pick(rng, kLast)}});

    const auto build_start = Clock::now();
    const NameIndex index(people);
    const double build_ms = ms(Clock::now() - build_start);

    DraftPeople draft;
    draft.student_id = "s0";
    draft.family = {"f0", "f1"};
    draft.team = {"t0"};
    const std::string& student = people[0].names[0];
    const std::string sentences[] = {
        student + " reads 42 words correct per minute on grade-2 passages. ",
        "During small-group instruction, " + student + "’s accuracy rose from 55% to 70%. ",
        people[2000].names[0] + " reports that homework takes about forty minutes each night. ",
        "Ms. " + people[2001].names[0] + " and the speech team met on Tuesday to review progress. ",
        "Given a visual schedule, the student transitions between activities with one prompt. ",
        "Classmate " + people[17].names[0] + " " + people[17].names[1] +
            " often works as a reading partner. ",
        "Data collection shows steady growth across the last six weekly probes. ",
        "She asks for a break card instead of leaving the area in four of five observations. "};
    std::string text;
    for (std::size_t i = 0; text.size() < 5000; ++i) text += sentences[i % std::size(sentences)];
    text.resize(5000);
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    const std::string notes = text.substr(0, 1200);

    std::vector<double> removal, removal_cpu;
    std::size_t placeholders = 0;
    Redaction last;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        Redaction r = redact(index, draft, {notes, text});
        const std::string back = r.restore(r.texts[1]);
        removal_cpu.push_back(cpu_ms() - cpu_start);
        removal.push_back(ms(Clock::now() - start));
        if (back != text) {
            std::fprintf(stderr, "bench: the echoed text did not come back as it was\n");
            return 1;
        }
        placeholders = r.placeholders.size();
        last = std::move(r);
    }

    double round_trip_p50 = 0;
    if (argc > 1) {
        ModelSettings settings;
        settings.url = argv[1];
        settings.model = "fake";
        settings.timeout = std::chrono::milliseconds(5000);
        ChatCompletionsModel model(settings);
        Request request{"improve", "plaafp", notes, text, ""};
        std::vector<double> trips;
        for (int i = 0; i < 300; ++i) {
            const auto start = Clock::now();
            const ModelAnswer answer =
                model.complete(prompt(request, last.texts[0], last.texts[1]));
            trips.push_back(ms(Clock::now() - start));
            if (!answer.ok) {
                std::fprintf(stderr, "bench: the fake model did not answer\n");
                return 1;
            }
        }
        round_trip_p50 = percentile(trips, 0.5);
    }

    const double p50 = percentile(removal, 0.5), p99 = percentile(removal, 0.99);
    // The same requests in five rounds: a round that a busy machine did not interrupt shows
    // the removal's own tail; the worst round shows the machine's.
    std::vector<double> round_p99;
    for (std::size_t r = 0; r < 5; ++r)
        round_p99.push_back(
            percentile(std::vector<double>(removal.begin() + static_cast<long>(r * 400),
                                           removal.begin() + static_cast<long>((r + 1) * 400)),
                       0.99));
    std::sort(round_p99.begin(), round_p99.end());
    std::printf("== organization: %zu people; index built in %.1f ms (once per change of names)\n",
                index.size(), build_ms);
    std::printf("== section: %zu characters of text and %zu of notes; %zu placeholders\n",
                text.size(), notes.size(), placeholders);
    const double cpu_p50 = percentile(removal_cpu, 0.5), cpu_p99 = percentile(removal_cpu, 0.99);
    std::printf("name removal and restore per request, processor time: p50 %.3f ms, p99 %.3f ms\n",
                cpu_p50, cpu_p99);
    std::printf("p99 processor time against the limit of 5 ms: %.3f (at most 1.0 passes)\n",
                cpu_p99 / 5.0);
    std::printf("wall time (includes waiting for a busy machine): p50 %.3f ms, p99 %.3f ms\n", p50,
                p99);
    std::printf("p99 by round of 400: best %.3f ms, median %.3f ms, worst %.3f ms\n", round_p99[0],
                round_p99[2], round_p99[4]);
    std::printf("wall p99 against 5 ms: %.3f (median round: %.3f)\n", p99 / 5.0,
                round_p99[2] / 5.0);
    if (round_trip_p50 > 0)
        std::printf("fake model round trip p50 %.3f ms; removal p50 / round trip = %.3f\n",
                    round_trip_p50, p50 / round_trip_p50);
    return cpu_p99 <= 5.0 ? 0 : 1;
}
