"""Comparisons on made-up runs with a known difference and with none: the verdicts and the
intervals are right over several seeds; the paired triangles comparison finds a per-step
slowdown that an unpaired test misses; sides that cannot decide say so; different work is
refused."""

import dataclasses
import math
import re

import numpy as np
import pytest
from scipy import stats as scipy_stats

from builders import frame_sessions, run_of, session, triangles_drawn, whole_ms
from glbench.output import console
from glbench.programs import pictures
from glbench.programs.fingerprint import Build, GLInfo, WindowInfo
from glbench.statistics import compare, estimators
from glbench.statistics.figures import figures_of


def side(name, sessions):
    return compare.Side(name, run_of(sessions), "default")


def verdict_of(base_sessions, new_sessions, program):
    comparison = compare.compare_sides(side("base", base_sessions), side("new", new_sessions))
    return next(v for v in comparison.verdicts if v.program == program)


# The noise of this machine's default runs: cube's sessions' medians vary by about 1.5%
# and its frames by 3%; screens' sessions by 3%, its frames (log) by 15-19%.
NOISE = {"cube": (0.015, 0.03), "screens": (0.03, 0.15)}


@pytest.mark.parametrize("program,sessions,frames,base,detected", [
    ("screens", 5, 100, 0.05, 8),  # five sessions of screens
    ("cube", 5, 4, 5.0, 8),  # cube: few frames, the sessions decide
    # Three sessions against three: Student's t with few degrees of freedom pays for the
    # honesty of the interval in power.
    ("cube", 3, 4, 5.0, 6),
])
def test_a_ten_percent_slowdown_is_found_and_none_is_made_up(program, sessions, frames,
                                                             base, detected):
    slower, same, covered = 0, 0, 0
    seeds = range(8)
    for seed in seeds:
        rng = np.random.default_rng(seed)
        a = frame_sessions(program, rng, sessions, frames, base, *NOISE[program])
        b = frame_sessions(program, rng, sessions, frames, base * 1.10, *NOISE[program])
        c = frame_sessions(program, rng, sessions, frames, base, *NOISE[program])
        found = verdict_of(a, b, program)
        slower += found.decision == compare.SLOWER
        covered += found.ratio.low <= 1 / 1.10 <= found.ratio.high
        same += verdict_of(a, c, program).decision == compare.SAME
    assert slower >= detected
    assert covered >= len(seeds) - 1
    assert same >= len(seeds) - 1


def triangles_sessions(rng, count, per_triangle, step_effects, sessions=3):
    """triangles sessions to step 30: each step's time is the fixed cost plus a cost per
    triangle, times an effect of that step shared by every session (some steps draw bigger
    triangles than others), and a little noise of its own."""
    counts = np.array(triangles_drawn(count))
    made = []
    for number in range(1, sessions + 1):
        noise = np.exp(rng.normal(0, 0.01, len(counts)))
        seconds = whole_ms((0.012 + per_triangle * counts) * step_effects * noise)
        made.append(session("triangles", seconds, number, triangles=list(counts)))
    return made


def test_the_paired_triangles_comparison_finds_what_an_unpaired_test_misses():
    rng = np.random.default_rng(5)
    steps = 30
    effects = np.exp(rng.normal(0, 0.3, steps))
    base = triangles_sessions(rng, steps, 5.9e-4, effects)
    new = triangles_sessions(rng, steps, 5.9e-4 * 1.05, effects)
    found = verdict_of(base, new, "triangles")
    assert found.decision == compare.SLOWER
    assert found.ratio.low <= 1 / 1.05 <= found.ratio.high
    pooled = [[s.seconds for x in sides for s in x.samples] for sides in (base, new)]
    assert scipy_stats.mannwhitneyu(*pooled).pvalue > 0.05  # unpaired: no difference seen


@pytest.mark.parametrize("case,program,base,new,decision,why", [
    ("one session a side", "screens", [[0.05] * 50], [[0.06] * 50], compare.CANNOT_TELL,
     "one session on the base"),
    ("too few frames", "cube", [[5.0, 5.1, 5.0], [5.0, 5.2, 5.1]], [[5.0], [5.1]],
     compare.CANNOT_TELL, "too few frames on the new side"),
    ("four frames", "cube", [[5.0, 5.1, 5.0], [5.0, 5.2, 5.1]], [[5.0, 5.2], [5.1, 5.0]],
     compare.CANNOT_TELL, "too few frames on the new side"),
    ("five frames, the fewest", "cube", [[5.0, 5.1, 5.0], [5.0, 5.2, 5.1]],
     [[5.0, 5.2, 5.1], [5.1, 5.0]], compare.SAME, "2 and 2 sessions"),
])
def test_sides_that_cannot_decide_say_why(case, program, base, new, decision, why):
    found = verdict_of([session(program, f, n) for n, f in enumerate(base, 1)],
                       [session(program, f, n) for n, f in enumerate(new, 1)], program)
    assert found.decision == decision
    assert why in found.why
    if case == "one session a side":  # an interval from each side's frames, known to the
        assert found.ratio.low is not None and found.degrees <= 2  # fewest degrees: 1 a side


def test_steps_of_ten_milliseconds_are_the_shortest_timed():
    # One side's last five steps take 5, 9, 10, 20 and 30 ms, the other's 10, 10, 10, 20
    # and 30: three steps long enough for the clock on both, whichever side is the base.
    counts = triangles_drawn(28)
    sides = [[session("triangles", [0.002] * 23 + last, n, triangles=counts) for n in (1, 2, 3)]
             for last in ([0.005, 0.009, 0.010, 0.020, 0.030], [0.010] * 3 + [0.020, 0.030])]
    for base, new in (sides, sides[::-1]):
        assert verdict_of(base, new, "triangles").why == "3 steps drawn on both sides"


def test_a_side_of_two_sessions_leaves_its_one_degree_of_freedom():
    # One side's two sessions differ by 10%, the other's eight agree: the comparison's
    # error is the two sessions' side's, known to 2 - 1 degrees of freedom, whichever side
    # it is.
    counts = np.array(triangles_drawn(28))
    rng = np.random.default_rng(13)

    def sessions(levels):
        return [session("triangles", whole_ms(level * (0.012 + 5.9e-4 * counts)
                                              * np.exp(rng.normal(0, 0.005, 28))), n,
                        triangles=list(counts)) for n, level in enumerate(levels, 1)]
    two, eight = sessions([1.0, 1.1]), sessions([1.05] * 8)
    for base, new in ((two, eight), (eight, two)):
        assert 1 <= verdict_of(base, new, "triangles").degrees < 1.5


def test_triangles_are_compared_on_the_steps_both_sides_reached():
    # The new run reached ten steps further, where each triangle costs more (a cache
    # outgrown): its own figure is lower, but on the steps both reached it is the same.
    rng = np.random.default_rng(9)
    counts = np.array(triangles_drawn(30))
    times = 0.012 + 5.9e-4 * counts * np.where(np.arange(30) >= 20, 1.6, 1.0)

    def sessions(steps):
        return [session("triangles", whole_ms(times[:steps] * math.exp(rng.normal(0, 0.01))
                                              * np.exp(rng.normal(0, 0.01, steps))),
                        n, triangles=list(counts[:steps])) for n in range(1, 5)]

    base, new = sessions(20), sessions(30)
    own = [figures_of(run_of(s), "triangles", "default").headline.value
           for s in (base, new)]
    assert own[1] / own[0] < 0.9
    found = verdict_of(base, new, "triangles")
    assert found.ratio.value == pytest.approx(1.0, abs=0.02)
    assert found.decision != compare.SLOWER


def test_triangles_without_enough_shared_steps_cannot_tell():
    counts = triangles_drawn(30)
    fast = [session("triangles", [0.002] * 30, 1, triangles=counts)]
    found = verdict_of(fast, fast, "triangles")
    assert found.decision == compare.CANNOT_TELL
    assert "no triangles/s on the base and new side" in found.why
    assert found.frame_time_ratio is None  # nothing to invert
    # Steps long enough on each side, but not the same steps: nothing to pair.
    seconds = list(0.012 + 5.9e-4 * np.array(counts))
    early = [session("triangles", seconds[:15], n, triangles=counts[:15]) for n in (1, 2)]
    late = [session("triangles", seconds[15:], n, triangles=counts[15:]) for n in (1, 2)]
    found = verdict_of(early, late, "triangles")
    assert found.decision == compare.CANNOT_TELL
    assert "too few timeable steps on both sides (0" in found.why


def test_another_window_size_is_refused_and_another_driver_is_said():
    a, b = side("A", [session("screens", [0.05] * 20, n) for n in (1, 2)]), \
        side("B", [session("screens", [0.05] * 20, n) for n in (1, 2)])
    a.run.configurations[0].gl = GLInfo("Mesa", "llvmpipe (LLVM 15)", "4.5 Mesa 22.3.6", "22.3.6")
    b.run.configurations[0].gl = GLInfo("Mesa", "softpipe", "3.3 Mesa 22.3.6", "22.3.6")
    assert any("different drivers" in w for w in compare.compare_sides(a, b).warnings)
    b.run.configurations[0].gl = GLInfo()  # a run that does not say: nothing to tell apart
    assert not any("different drivers" in w for w in compare.compare_sides(a, b).warnings)
    b.run.configurations[0].gl = GLInfo("Mesa", "softpipe", "3.3 Mesa 22.3.6", "22.3.6")
    for made, size in ((a, 1440), (b, 800)):
        for s in made.run.sessions:
            s.window = WindowInfo(size, size, 24)
    with pytest.raises(compare.Refused, match="800 x 800 window"):
        compare.compare_sides(a, b)


@pytest.mark.parametrize("p_values,levels", [
    # The smallest against 0.05/3, the next against 0.05/2, then 0.05.
    ([0.001, 0.02, 0.04], [0.05 / 3, 0.05 / 2, 0.05]),
    # The second fails its 0.025: the third is held to 0.025 as well and cannot pass.
    ([0.001, 0.03, 0.04], [0.05 / 3, 0.05 / 2, 0.05 / 2]),
    ([0.5, None, 0.001], [0.05, 0.05, 0.05 / 2]),
])
def test_holm_holds_each_figure_to_its_step(p_values, levels):
    assert compare.holm_levels(p_values) == pytest.approx(levels)


def test_the_gate_trips_on_a_significant_slowdown_above_its_percentage():
    rng = np.random.default_rng(1)
    a = frame_sessions("screens", rng, 5, 100, 0.05, *NOISE["screens"])
    b = frame_sessions("screens", rng, 5, 100, 0.055, *NOISE["screens"])
    comparison = compare.compare_sides(side("a", a), side("b", b))
    assert [v.program for v in compare.gate_tripped(comparison, 5)] == ["screens"]
    assert comparison.verdicts[0].frame_time_ratio == pytest.approx(1.12, abs=0.005)
    assert [v.program for v in compare.gate_tripped(comparison, 10)] == ["screens"]
    assert compare.gate_tripped(comparison, 15) == []
    assert comparison.geometric_mean.value == pytest.approx(
        comparison.verdicts[0].ratio.value)


@pytest.mark.parametrize("steps,flat", [(3, False), (4, False), (6, True), (12, False)])
def test_triangles_never_give_an_interval_of_nothing(steps, flat):
    # Few timeable steps, or steps whose time does not grow: many resamples find no cost
    # per triangle. The interval is finite, or the verdict says why it cannot tell.
    counts = triangles_drawn(30)[-steps:]
    rng = np.random.default_rng(steps)
    made = []
    for factor in (1.0, 1.02):
        sessions = []
        for number in (1, 2, 3):
            base = (np.full(steps, 0.05) if flat else 0.012 + 5.9e-4 * np.array(counts))
            seconds = whole_ms(base * factor * np.exp(rng.normal(0, 0.02, steps)))
            sessions.append(session("triangles", seconds, number, triangles=counts))
        made.append(sessions)
    found = verdict_of(*made, "triangles")
    if found.decision == compare.CANNOT_TELL:
        assert found.why
    else:
        assert np.isfinite([found.ratio.low, found.ratio.high]).all()
    comparison = compare.compare_sides(side("a", made[0]), side("b", made[1]))
    mean = comparison.geometric_mean
    assert mean is None or mean.low is None or np.isfinite([mean.low, mean.high]).all()


def test_programs_on_one_side_only_and_a_run_against_itself_are_said():
    rng = np.random.default_rng(3)
    base = side("base", [*frame_sessions("screens", rng, 3, 50, 0.03),
                         *frame_sessions("cube", rng, 3, 2, 5.0)])
    new = side("new", [*frame_sessions("screens", rng, 3, 50, 0.03),
                       *[session("triangles", [0.02] * 5, n, triangles=triangles_drawn(5))
                         for n in (1, 2)]])
    comparison = compare.compare_sides(base, new)
    assert [v.program for v in comparison.verdicts] == ["screens"]
    assert (comparison.only_base, comparison.only_new) == (["cube"], ["triangles"])
    assert "only in base: cube (not compared)" in console.comparison_table(comparison)
    apart = compare.compare_sides(compare.Side("base", run_of(base.sessions("cube")), "default"),
                                  compare.Side("new", run_of(new.sessions("triangles")),
                                               "default"))
    assert (apart.verdicts, apart.geometric_mean) == ([], None)
    assert (apart.only_base, apart.only_new) == (["cube"], ["triangles"])
    assert not any("same run" in w for w in comparison.warnings)
    base.run.uuid = "00000000-0000-0000-0000-000000000001"
    itself = compare.compare_sides(base, compare.Side("again", base.run, "default"))
    assert any("are the same run" in w for w in itself.warnings)


def rounds_run(program, rng, rounds, frames, base, difference, round_spread=0.06,
               frame_spread=0.05, counts=None):
    """A run of configurations a and b measured in rounds: each round's sessions share the
    machine's state of the moment (a round effect of round_spread), b is difference
    slower, and every frame varies by frame_spread."""
    sessions = []
    for number in range(1, rounds + 1):
        moment = math.exp(rng.normal(0, round_spread))
        for config, factor in (("a", 1.0), ("b", 1 + difference)):
            level = base * moment * factor
            if counts is None:
                seconds = whole_ms(level * np.exp(rng.normal(0, frame_spread, frames)))
                made = session(program, seconds, number, config=config)
            else:  # triangles: a fixed cost and one per triangle, both slowed alike
                seconds = whole_ms(level * (0.015 + 7e-4 * np.array(counts[:frames]))
                                   * np.exp(rng.normal(0, frame_spread, frames)))
                made = session(program, seconds, number, triangles=counts[:frames],
                               config=config)
            made.round = number
            sessions.append(made)
    run = run_of(sessions)
    run.uuid = "00000000-0000-0000-0000-00000000000a"
    return run


def configurations_verdict(run, program):
    comparison = compare.compare_sides(compare.Side("a", run, "a"), compare.Side("b", run, "b"))
    return next(v for v in comparison.verdicts if v.program == program)


def unrounded(run):
    for s in run.sessions:
        s.round = None
    return run


@pytest.mark.parametrize("program,frames,base,counts,difference,frame_spread", [
    ("screens", 30, 0.033, None, 0.03, 0.05), ("cube", 3, 6.0, None, 0.05, 0.03),
    ("triangles", 28, 1.0, triangles_drawn(28), 0.05, 0.03),
])
def test_rounds_pair_a_runs_configurations_and_see_what_independent_sides_miss(
        program, frames, base, counts, difference, frame_spread):
    # The machine's moments move both configurations of a round alike (6% between rounds):
    # paired by round, a slowdown of a few per cent shows in eight rounds; as independent
    # sides it drowns in how the rounds differ.
    paired_found = unpaired_found = 0
    for seed in range(6):
        run = rounds_run(program, np.random.default_rng(seed), 8, frames, base, difference,
                         frame_spread=frame_spread, counts=counts)
        paired = configurations_verdict(run, program)
        assert paired.rounds == 8 and paired.method.startswith("paired by round")
        paired_found += paired.decision == compare.SLOWER
        assert paired.ratio.low <= 1 / (1 + difference) <= paired.ratio.high
        unpaired = configurations_verdict(unrounded(run), program)
        assert unpaired.rounds is None and not unpaired.method.startswith("paired")
        unpaired_found += unpaired.decision == compare.SLOWER
        # What a comparison says it can see follows its error: paired, far less.
        assert paired.detectable < unpaired.detectable
    assert paired_found >= 5 and unpaired_found <= 1


@pytest.mark.parametrize("failed,rounds,method", [
    ([4], 5, compare.METHOD["frames paired"]),  # round 3's a
    # Of three rounds, 1 lost a's session and 2 b's: one round pairs, too few; the
    # sessions are compared as two sides of two.
    ([0, 3], None, compare.METHOD["frames"]),
])
def test_a_round_with_a_failed_session_is_left_out_of_the_pairs(failed, rounds, method):
    run = rounds_run("screens", np.random.default_rng(3), 6 if rounds else 3, 30, 0.033, 0.0)
    for index in failed:  # sessions in order: round 1's a and b, round 2's a and b, ...
        run.sessions[index].status = "failed"
    verdict = configurations_verdict(run, "screens")
    assert verdict.rounds == rounds and verdict.method == method
    assert verdict.why == (f"{rounds} rounds paired" if rounds else "2 and 2 sessions")


@pytest.mark.parametrize("program,frames,base,frame_spread", [
    ("screens", 30, 0.033, 0.05), ("cube", 3, 6.0, 0.03)])
def test_no_difference_is_made_up_by_pairing(program, frames, base, frame_spread):
    # Rounds that differ by 6% hide no difference of their own: about one comparison in
    # twenty may call one (the interval's 95%), not more.
    called = 0
    for seed in range(60):
        run = rounds_run(program, np.random.default_rng(100 + seed), 8, frames, base, 0.0,
                         frame_spread=frame_spread)
        called += configurations_verdict(run, program).decision != compare.SAME
    assert called <= 6


def pruned(run):
    """The run as a history keeps it once its frames are pruned: its figures alone."""
    run.kept_figures = [figures_of(run, p, "default") for p in ("triangles", "cube", "screens")
                        if run.sessions_of(p, "default")]
    return run


def older_suite_json(run):
    run.paired = False
    return run


def two_runs(program, maker):
    rng = np.random.default_rng(4)
    if program == "triangles":
        made = [triangles_sessions(rng, 30, 5.9e-4, np.ones(30), sessions=n) for n in (5, 4)]
    else:
        made = [frame_sessions(program, rng, n, 4, 5.0, *NOISE[program]) for n in (5, 4)]
    return [compare.Side(name, maker(run_of(s)), "default")
            for name, s in zip(("base", "new"), made)]


def base_pruned(program, maker):
    base, new = two_runs(program, lambda run: run)
    return compare.Side("base", pruned(base.run), "default"), new


def base_older(program, maker):
    base, new = two_runs(program, lambda run: run)
    return compare.Side("base", older_suite_json(base.run), "default"), new


def pruned_without_error(program, maker):
    # Two sessions of two frames on the base side: too few frames for an error to record.
    rng = np.random.default_rng(4)
    base = pruned(run_of(frame_sessions("cube", rng, 2, 2, 5.0, *NOISE["cube"])))
    new = run_of(frame_sessions("cube", rng, 4, 4, 5.0, *NOISE["cube"]))
    return compare.Side("base", base, "default"), compare.Side("new", new, "default")


def in_rounds(rounds, drawn, program="triangles"):
    """Sessions of configurations a and b in rounds 1..rounds; drawn(round, config) gives
    a session's frame times and, for triangles, the triangles of each frame."""
    sessions = []
    for number in range(1, rounds + 1):
        for config in ("a", "b"):
            seconds, counts = drawn(number, config)
            sessions.append(session(program, seconds, number, triangles=counts, config=config))
            sessions[-1].round = number
    return sessions


def configurations(sessions):
    """Configurations a and b of one run: the sides a run's comparison pairs by round."""
    run = run_of(sessions)
    run.uuid = "00000000-0000-0000-0000-00000000000d"
    return compare.Side("a", run, "a"), compare.Side("b", run, "b")


def rounds_flat_at(program, levels):
    """triangles in rounds of a and b, each round growing with the triangles or flat at a
    level (seconds): flat ones below and above the growing ones leave each step's median,
    and so each configuration's own figure, to the growing rounds."""
    counts = triangles_drawn(28)

    def drawn(number, config):
        level = levels[number - 1]
        return (whole_ms(2.5e-5 * np.array(counts)) if level == "grows"
                else [level] * len(counts)), counts
    return configurations(in_rounds(len(levels), drawn))


def rounds_ending_early(program, detail):
    def drawn(number, config):
        counts = triangles_drawn(28 if number == 1 or config == "b" else 24)
        return whole_ms(2.5e-5 * np.array(counts)), counts
    return configurations(in_rounds(3, drawn))


def paired_with_flat_rounds(program, flat):
    # In each flat round one session drew every step in the same time (a's in the first
    # such round, b's in the next): no cost per triangle to pair.
    run = rounds_run("triangles", np.random.default_rng(2), 8, 28, 1.0, 0.05,
                     frame_spread=0.03, counts=triangles_drawn(28))
    for s in run.sessions:
        if s.round in flat and s.config == "ab"[flat.index(s.round) % 2]:
            s.samples = [dataclasses.replace(f, seconds=0.05) for f in s.samples]
    return compare.Side("a", run, "a"), compare.Side("b", run, "b")


# sides(program, detail) makes the two sides; detail is what it varies (how a run is
# changed, which rounds are flat).
@pytest.mark.parametrize("program,sides,detail,decision,why,method", [
    ("cube", two_runs, lambda run: run, None, r"5 and 4 sessions", compare.METHOD["frames"]),
    ("triangles", two_runs, lambda run: run, None, r"\d\d steps drawn on both sides",
     compare.METHOD["triangles"]),
    ("screens", two_runs, pruned, None, r"5 and 4 sessions, as recorded",
     "the figures and errors recorded with the runs (a run's frames pruned)"),
    ("triangles", two_runs, pruned, None, r"5 and 4 sessions, as recorded",
     "the figures and errors recorded with the runs (a run's frames pruned)"),
    ("cube", base_pruned, None, None, r"5 and 4 sessions, as recorded",
     "the figures and errors recorded with the runs (a run's frames pruned)"),
    ("triangles", two_runs, older_suite_json, compare.CANNOT_TELL,
     r"an older suite JSON holds no triangle counts to pair the steps by",
     compare.METHOD["triangles"]),
    ("triangles", base_older, None, compare.CANNOT_TELL,
     r"an older suite JSON holds no triangle counts to pair the steps by",
     compare.METHOD["triangles"]),
    ("triangles", paired_with_flat_rounds, (3,), compare.SLOWER,
     r"7 rounds paired, \d\d steps drawn on both sides \(1 round without a cost left out\)",
     compare.METHOD["triangles paired"]),
    # Two rounds with a cost are the fewest a paired ratio rests on.
    ("triangles", rounds_flat_at, ("grows", "grows", 0.011, 0.1), None,
     r"2 rounds paired, \d+ steps drawn on both sides \(2 rounds without a cost left out\)",
     compare.METHOD["triangles paired"]),
    # a's sessions of rounds 2 and 3 ended before the last steps both sides drew: one
    # round tells a cost on both sides, too few.
    ("triangles", rounds_ending_early, None, compare.CANNOT_TELL,
     r"too few paired rounds whose steps find a cost per triangle on both sides \(1 of 3\)",
     compare.METHOD["triangles paired"]),
    ("cube", pruned_without_error, None, compare.CANNOT_TELL,
     r"a side's recorded figures hold no error to compare with", compare.METHOD["frames"]),
    ("cube", lambda program, detail: pruned_without_error(program, detail)[::-1], None,
     compare.CANNOT_TELL, r"a side's recorded figures hold no error to compare with",
     compare.METHOD["frames"]),
    ("triangles", paired_with_flat_rounds, (3, 6), compare.SLOWER,
     r"6 rounds paired, \d\d steps drawn on both sides \(2 rounds without a cost left out\)",
     compare.METHOD["triangles paired"]),
])
def test_each_verdict_says_what_it_rests_on(program, sides, detail, decision, why, method):
    base, new = sides(program, detail)
    verdict = next(v for v in compare.compare_sides(base, new).verdicts
                   if v.program == program)
    assert re.fullmatch(why, verdict.why), verdict.why
    assert verdict.method == method
    if decision is not None:
        assert verdict.decision == decision
    if decision == compare.SLOWER:  # the flat rounds are left out of the interval too
        assert verdict.rounds == 8 - len(detail)
        assert verdict.ratio.low <= 1 / 1.05 <= verdict.ratio.high
    if program == "triangles" and detail is pruned:  # a slope recorded is known to
        # sessions - 1 degrees of freedom
        errors = [f.scaling.log_error for side in (base, new) for f in side.run.kept_figures
                  if f.program == "triangles"]
        assert verdict.degrees == pytest.approx(estimators.welch_degrees(errors, (4, 3)))


def test_two_runs_made_apart_count_the_machines_drift_in_their_comparison():
    rng = np.random.default_rng(6)
    a = frame_sessions("screens", rng, 6, 60, 0.05, *NOISE["screens"])
    b = frame_sessions("screens", rng, 6, 60, 0.05 * 1.10, *NOISE["screens"])

    def verdict(drift):
        comparison = compare.compare_sides(side("base", a), side("new", b),
                                           drift=None if drift is None else {"screens": drift})
        return comparison.verdicts[0]

    alone = verdict(None)
    assert alone.decision == compare.SLOWER
    few, many = verdict(compare.Drift(0.05, 3)), verdict(compare.Drift(0.05, 30))
    for counted in (few, many):  # each run drifts by tau: their ratio by twice its variance
        assert counted.log_error ** 2 == pytest.approx(alone.log_error ** 2 + 2 * 0.05 ** 2)
        assert counted.ratio.low < alone.ratio.low and counted.ratio.high > alone.ratio.high
    # A drift three runs tell is known to few degrees of freedom: a wider interval than the
    # same drift told by thirty.
    assert few.degrees < many.degrees
    assert few.ratio.high / few.ratio.low > many.ratio.high / many.ratio.low
    assert few.decision == compare.SAME
    assert "the machine's drift between runs counted (±5.0% a run, from 3 runs)" in few.why
    # The drift dominates the variance, so the degrees of freedom are about its own: runs - 2.
    assert 1 <= few.degrees < 2 and 28 <= many.degrees < 40
    assert 4 <= verdict(compare.Drift(0.05, 6)).degrees < 5
    # A drift far below the sides' own error leaves their degrees of freedom as they were.
    slight = verdict(compare.Drift(0.001, 3))
    assert slight.degrees == pytest.approx(alone.degrees, rel=0.05)
    # Independent sides: the variances of the two figures' logs add.
    errors = [figures_of(run_of(sessions), "screens", "default").frame_times.log_error
              for sessions in (a, b)]
    assert errors[0] != pytest.approx(errors[1], rel=0.05)
    assert alone.log_error == pytest.approx(math.hypot(*errors))
    # Runs made apart on a machine whose drift no series tells: no interval, and no verdict.
    unknown = compare.compare_sides(side("base", a), side("new", b), drift={"screens": None})
    told = unknown.verdicts[0]
    assert told.decision == compare.CANNOT_TELL and told.why == compare.DRIFT_UNKNOWN
    assert told.ratio.low is None and told.detectable is None
    assert unknown.geometric_mean.low is None


def paired_steps(per_triangle, steps=(28, 28)):
    """Configurations a and b of one run in six rounds, triangles' steps each taking
    per_triangle (a's, b's) seconds a triangle, to steps (a's, b's): only the biggest steps
    are long enough to time."""
    rng = np.random.default_rng(8)

    def drawn(number, config):
        side = "ab".index(config)
        counts = triangles_drawn(steps[side])
        return (whole_ms(per_triangle[side] * np.array(counts) * math.exp(rng.normal(0, 0.01))),
                counts)
    return in_rounds(6, drawn)


def paired_frames(frames, odd):
    """screens in six rounds of a and b, each session's frames as given, but round 3's
    session of a: odd."""
    return in_rounds(6, lambda number, config: (
        odd if (number, config) == (3, "a") else frames, None), program="screens")


@pytest.mark.parametrize("program,sessions,decision,why", [
    # Three steps long enough to time, the fewest a line needs.
    ("triangles", paired_steps((1.4e-5, 1.4e-5)), compare.SAME,
     r"6 rounds paired, 3 steps drawn on both sides"),
    # Each side times three steps, but a's slower sessions ended a step sooner: two shared.
    ("triangles", paired_steps((2.5e-5, 1.4e-5), (27, 28)), compare.CANNOT_TELL,
     r"too few timeable steps on both sides \(2; 3 are needed\)"),
    # A session whose frames the clock showed as 0 ms (all, or all but one): its round's
    # ratio is not to be told, and a mean of ratios without it would mislead.
    ("screens", paired_frames([0.03] * 30, [0.0] * 30), compare.CANNOT_TELL,
     r"too few of the resampled rounds give a ratio"),
    ("screens", paired_frames([0.03] * 30, [0.0] * 29 + [0.001]), compare.CANNOT_TELL,
     r"too few of the resampled rounds give a ratio"),
])
def test_rounds_too_short_to_time_say_so(program, sessions, decision, why):
    verdict = configurations_verdict(configurations(sessions)[0].run, program)
    assert verdict.decision == decision
    assert re.fullmatch(why, verdict.why), verdict.why


def test_configurations_of_two_runs_are_not_paired_by_round():
    # Round 1 of one run and round 1 of another were not measured together.
    first = rounds_run("screens", np.random.default_rng(1), 6, 30, 0.033, 0.0)
    second = rounds_run("screens", np.random.default_rng(2), 6, 30, 0.033, 0.0)
    second.uuid = "00000000-0000-0000-0000-00000000000c"
    verdict = compare.compare_sides(compare.Side("first", first, "a"),
                                    compare.Side("second", second, "a")).verdicts[0]
    assert verdict.rounds is None and verdict.method == compare.METHOD["frames"]
    assert verdict.why == "6 and 6 sessions"


def cube_with_picture(folder, pixels, rng):
    """A run of three cube sessions whose first kept a picture of these pixels."""
    folder.mkdir()
    sessions = frame_sessions("cube", rng, 3, 4, 5.0, *NOISE["cube"])
    sessions[0].picture = "picture-cube-1.png"
    (folder / sessions[0].picture).write_bytes(pictures.png_bytes(pixels))
    run = run_of(sessions)
    run.folder = folder
    return run


def test_pictures_compare_by_their_pixels(tmp_path):
    rng = np.random.default_rng(2)
    grey = np.full((8, 8, 3), 200, dtype=np.uint8)
    half = grey.copy()
    half[:4] = 0  # the top half black
    base = cube_with_picture(tmp_path / "base", grey, rng)
    same = cube_with_picture(tmp_path / "same", grey, rng)
    other = cube_with_picture(tmp_path / "other", half, rng)

    def picture(new):
        comparison = compare.compare_sides(compare.Side("base", base, "default"),
                                           compare.Side("new", new, "default"))
        return comparison.verdicts[0].picture

    assert picture(same) == pictures.PictureDifference(0.0)
    assert picture(other).share == pytest.approx(0.5) and picture(other).different


def split(sessions):
    """Configuration a's sessions and b's, each a run of its own (no rounds to pair)."""
    return [[dataclasses.replace(s, config="default", round=None) for s in sessions
             if s.config == c] for c in ("a", "b")]


def barely_growing():
    rng, counts = np.random.default_rng(1), np.array(triangles_drawn(28))
    return [session("triangles", whole_ms((0.05 + 5e-6 * counts)
                                          * np.exp(rng.normal(0, 0.1, 28))), n,
                    triangles=list(counts)) for n in (1, 2, 3)]


@pytest.mark.parametrize("case,made,program,decision,why", [
    ("three steps shared", lambda: split(paired_steps((1.4e-5, 1.4e-5))), "triangles",
     compare.SAME, r"3 steps drawn on both sides"),
    ("two steps shared", lambda: split(paired_steps((2.5e-5, 1.4e-5), (27, 28))),
     "triangles", compare.CANNOT_TELL,
     r"too few timeable steps on both sides \(2; 3 are needed\)"),
    # The base side's steps grow by little against their noise: many resamples find no
    # cost per triangle on that side.
    ("no growth on a side", lambda: [
        barely_growing(), split(paired_steps((1.4e-5, 1.4e-5)))[1]],
     "triangles", compare.CANNOT_TELL,
     r"\d+% of the resamples find no cost per triangle on a side \(no growth with the "
     r"triangles drawn\): too few to decide"),
    # The base side's steps all took the same time: no figure of its own to compare.
    ("no figure on a side", lambda: [
        [session("triangles", [0.05] * 28, n, triangles=triangles_drawn(28))
         for n in (1, 2, 3)], split(paired_steps((1.4e-5, 1.4e-5)))[1]],
     "triangles", compare.CANNOT_TELL, r"no triangles/s on the base side \(see its warnings\)"),
    # One session on a side: a ratio, but no error of that side's slope to decide by.
    ("one session of triangles", lambda: (lambda a, b: [a[:1], b])(
        *split(paired_steps((1.4e-5, 1.4e-5)))),
     "triangles", compare.CANNOT_TELL, r"3 steps drawn on both sides"),
    # Two are the fewest whose slopes tell a side's error.
    ("two sessions of triangles", lambda: (lambda a, b: [a[:2], b])(
        *split(paired_steps((1.4e-5, 1.4e-5)))),
     "triangles", compare.SAME, r"3 steps drawn on both sides"),
])
def test_triangles_of_two_runs_say_what_they_rest_on(case, made, program, decision, why):
    verdict = verdict_of(*made(), program)
    assert verdict.decision == decision
    assert re.fullmatch(why, verdict.why), verdict.why
    assert verdict.method == compare.METHOD["triangles"]


def build(revision):
    return Build("1.2.0", "GNU 12.2.0", "Release", revision)


@pytest.mark.parametrize("change,warning", [
    (lambda run: None, None),
    (lambda run: setattr(run, "machine", dataclasses.replace(run.machine, hostname="other")),
     "different machines: host (cpu) and other (cpu)"),
    (lambda run: setattr(run, "build", build("b" * 40)),
     "different builds: 1.2.0 Release aaaaaaaaaaaa and 1.2.0 Release bbbbbbbbbbbb"),
    (lambda run: setattr(run, "build", None), None),  # a build not known: nothing to say
    (lambda run: setattr(run, "paired", False),
     "an older suite JSON: triangles cannot be paired by step"),
])
def test_what_differs_between_two_runs_is_said(change, warning):
    rng = np.random.default_rng(7)
    runs = [run_of(frame_sessions("screens", rng, 3, 20, 0.05)) for _ in range(2)]
    for run in runs:
        run.build = build("a" * 40)
    change(runs[1])
    comparison = compare.compare_sides(compare.Side("base", runs[0], "default"),
                                       compare.Side("new", runs[1], "default"))
    assert comparison.warnings == ([warning] if warning else [])


def test_the_geometric_mean_has_an_interval_only_where_every_program_has_one():
    rng = np.random.default_rng(8)
    both = [[*frame_sessions("cube", rng, 4, 4, 5.0, *NOISE["cube"]),
             *frame_sessions("screens", rng, 4, 30, 0.05, *NOISE["screens"])]
            for _ in range(2)]
    comparison = compare.compare_sides(side("base", both[0]), side("new", both[1]))
    mean, verdicts = comparison.geometric_mean, comparison.verdicts
    ratios = [v.ratio.value for v in verdicts]
    assert mean.value == pytest.approx(math.sqrt(ratios[0] * ratios[1]))
    # Two programs' errors averaged: narrower than the wider of the two.
    assert mean.low < mean.value < mean.high
    assert mean.high / mean.low < max(v.ratio.high / v.ratio.low for v in verdicts)
    # Each program's error is known to few degrees of freedom (four sessions a side): the
    # mean's interval is Student's, wider than the normal's 1.96 errors.
    error = math.sqrt(sum((v.log_error / 2) ** 2 for v in verdicts))
    assert 2.0 < math.log(mean.high / mean.value) / error < 2.4  # about 10 degrees: 2.23
    # The new side's cube of one frame a session: a ratio without an interval.
    short = [*frame_sessions("cube", rng, 4, 1, 5.0, *NOISE["cube"]),
             *frame_sessions("screens", rng, 4, 30, 0.05, *NOISE["screens"])]
    mean = compare.compare_sides(side("base", both[0]), side("new", short)).geometric_mean
    assert mean.value > 0 and (mean.low, mean.high) == (None, None)


def test_the_smallest_difference_said_allows_for_the_programs_compared():
    # Holm's correction holds a difference the others lack to 5% over the programs: the
    # more programs compared, the larger a difference each must show to be seen.
    rng = np.random.default_rng(9)
    screens = [frame_sessions("screens", rng, 4, 30, 0.05, *NOISE["screens"]) for _ in "ab"]
    cube = [frame_sessions("cube", rng, 4, 4, 5.0, *NOISE["cube"]) for _ in "ab"]
    alone = verdict_of(*screens, "screens")
    together = verdict_of(screens[0] + cube[0], screens[1] + cube[1], "screens")
    assert together.log_error == alone.log_error
    assert together.detectable > alone.detectable * 1.05


def test_the_clearest_difference_is_held_to_the_strictest_level():
    # cube (compared first) is alike on both sides, screens clearly slower: Holm's
    # correction holds screens to 1 - 0.05/2 and cube to 1 - 0.05, whatever their order.
    rng = np.random.default_rng(10)
    base = [*frame_sessions("cube", rng, 4, 4, 5.0, *NOISE["cube"]),
            *frame_sessions("screens", rng, 4, 30, 0.05, *NOISE["screens"])]
    new = [*frame_sessions("cube", rng, 4, 4, 5.0, *NOISE["cube"]),
           *frame_sessions("screens", rng, 4, 30, 0.05 * 1.3, *NOISE["screens"])]
    verdicts = {v.program: v for v in compare.compare_sides(side("base", base),
                                                           side("new", new)).verdicts}
    assert list(verdicts) == ["cube", "screens"]
    assert verdicts["screens"].decision == compare.SLOWER
    assert verdicts["screens"].level == pytest.approx(0.975)
    assert verdicts["cube"].level == pytest.approx(0.95)


def test_configurations_that_cannot_be_compared_are_said_among_the_runs_warnings():
    # b's cube drew at another colour depth (refused), and every screens session of b
    # failed (screens only on a's side).
    rng = np.random.default_rng(12)
    sessions = []
    for config in ("a", "b"):
        for made in (frame_sessions("cube", rng, 3, 4, 5.0),
                     frame_sessions("screens", rng, 3, 20, 0.05)):
            for s in made:
                s.config = config
                s.points = 2 ** 30 if (config, s.program) == ("b", "cube") else s.points
                s.status = "failed" if (config, s.program) == ("b", "screens") else s.status
            sessions += made
    run = run_of(sessions)
    assert compare.configuration_comparisons(run) == []
    assert run.warnings[-1] == ("cube drew 1073741824 points on b, 16777216 on a: a different "
                                "colour depth, not compared")
    for s in run.sessions:
        s.points = 16777216 if s.program == "cube" else s.points
    only = compare.configuration_comparisons(run)[0]
    assert [v.program for v in only.verdicts] == ["cube"] and only.only_base == ["screens"]
    assert ((only.base.name, only.base.config, only.new.name, only.new.config)
            == ("a", "a", "b", "b"))
    # b's window was larger than a's: other work.
    for s in run.sessions:
        s.window = WindowInfo(*((800, 800) if s.config == "a" else (900, 900)), 24)
    assert compare.configuration_comparisons(run) == []
    assert run.warnings[-1] == ("b ran in a 900 x 900 window at 24 bits, a in 800 x 800 at 24: "
                                "different work, not compared")


def test_cube_of_another_colour_depth_is_refused():
    rng = np.random.default_rng(11)
    deeper = frame_sessions("cube", rng, 3, 4, 5.0)
    for s in deeper:
        s.points = 2 ** 30
    with pytest.raises(compare.Refused, match=r"cube drew 1073741824 points on new, 16777216 on "
                                              r"base: a different colour depth, not compared"):
        verdict_of(frame_sessions("cube", rng, 3, 4, 5.0), deeper, "cube")
