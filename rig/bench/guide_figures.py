"""Whether docs/performance.md shows this run's exact figures.

The guide's transcript is a whole `make bench` table. Every line of a section
whose title says "exact" must be in the guide's section of the same title, and
the other way round; the noisy sections (wall times) are passed over.
"""


def exact_sections(lines):
    """{title: [lines]} of the sections whose title says exact ("... (host rig; exact)")."""
    sections, title = {}, None
    for line in lines:
        if line and not line.startswith(" "):
            title = line if line.endswith("exact)") else None
            if title is not None:
                sections[title] = []
        elif title is not None and line.strip():
            sections[title].append(line)
    return sections


def guide_transcript(text):
    """The lines of the guide's first fenced block that is a bench table."""
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("```"):
            if current is None:
                current = []
            else:
                blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return next((block for block in blocks if block and block[0].startswith("Romwright benchmark")), [])


def stale_lines(guide_text, run_lines):
    """The exact lines that differ: this run's that the guide lacks, then the guide's that this
    run does not have."""
    shown = exact_sections(guide_transcript(guide_text))
    missing, extra = [], []
    for title, lines in exact_sections(run_lines).items():
        guide = shown.get(title, [])
        missing += [line for line in lines if line not in guide]
        extra += [line for line in guide if line not in lines]
    return missing + extra


def verdict(guide_name, guide_text, run_lines):
    """One line for the end of a bench run."""
    stale = stale_lines(guide_text, run_lines)
    if not stale:
        return f"{guide_name}: its exact figures are this run's."
    return (f"{guide_name}: {len(stale)} of its exact lines are not this run's (first: "
            f"{stale[0].strip()!r}): its table is from another commit or another compiler.")
