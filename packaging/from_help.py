#!/usr/bin/env python3
"""Writes the man page and the bash and zsh completions of marbleton from its own help.

The built binary is asked for `--version`, `--help` and `help COMMAND` of every command it
lists; nothing here names an option or a command, so the files follow the command-line table
whenever it changes. Run at build time by CMake:

    from_help.py --binary build/marbleton --summary TEXT --man OUT.1 --bash OUT --zsh OUT
"""
import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field

# A row of the "Commands:" section: two spaces, the name, and its description after two spaces.
COMMAND_ROW = re.compile(r"^  (\S+)(?: {2,}(\S.*))?$")
# A row of "Arguments:": "<FILE>", or "[NAME]" for an optional one.
ARGUMENT_ROW = re.compile(r"^  (<[^>]+>|\[[^\]]+\])(?: {2,}(\S.*))?$")
# A row of "Options:": an optional short form, the long name, an optional <VALUE_NAME>.
OPTION_ROW = re.compile(
    r"^ +(?:-([A-Za-z]), )?--([A-Za-z0-9][A-Za-z0-9-]*)(?: <([^>]+)>)?(?: {2,}(\S.*))?$")
POSSIBLE_VALUES = re.compile(r"\[possible values: ([^\]]*)\]")
BRACKETED = re.compile(r"\s*\[(?:default|possible values): [^\]]*\]")
KNOWN_SECTIONS = ("Commands", "Arguments", "Options")


def is_options_section(title):
    """"Options", and the sections of options a command accepts but ignores (or that only the
    commands use), such as "Options accepted but ignored by this command"."""
    return title == "Options" or title.startswith("Options ")


@dataclass
class Row:
    name: str
    description: str = ""
    short: str = ""
    value: str = ""  # the value name of an option that takes one

    @property
    def choices(self):
        found = POSSIBLE_VALUES.search(self.description)
        return [v.strip() for v in found.group(1).split(",")] if found else []

    @property
    def plain_description(self):
        """The description without the parser's [default: ...] and [possible values: ...]."""
        return BRACKETED.sub("", self.description).strip()


@dataclass
class Help:
    about: list = field(default_factory=list)  # lines before "Usage:"
    usage: str = ""
    sections: dict = field(default_factory=dict)  # known section name -> [Row]
    # Every section in order, as (title, lines); the known ones are also parsed into `sections`.
    blocks: list = field(default_factory=list)

    @property
    def options(self):
        """Every option the command accepts, from all of its option sections, in order."""
        return [row for title, rows in self.sections.items() if is_options_section(title)
                for row in rows]


def parse_help(text):
    """Splits one help text into its usage line, its row sections and any other blocks."""
    result = Help()
    title = None
    lines = []

    def close():
        if title is not None:
            result.blocks.append((title, lines))

    for line in text.splitlines():
        if title is None and not result.usage:
            if line.startswith("Usage: "):
                result.usage = line[len("Usage: "):]
            elif line.strip():
                result.about.append(line)
            continue
        heading = re.match(r"^([A-Z][A-Za-z ]*):$", line)
        if heading:
            close()
            title, lines = heading.group(1), []
            continue
        if title is not None:
            lines.append(line)
    close()
    for title, block in result.blocks:
        if title in KNOWN_SECTIONS or is_options_section(title):
            result.sections[title] = parse_rows(title, block)
    return result


def parse_rows(title, lines):
    row_pattern = {"Commands": COMMAND_ROW, "Arguments": ARGUMENT_ROW}.get(title, OPTION_ROW)
    rows = []
    for line in lines:
        if not line.strip():
            continue
        match = row_pattern.match(line)
        if match:
            if is_options_section(title):
                short, name, value, description = match.groups()
                rows.append(Row("--" + name, description or "", short or "", value or ""))
            else:
                rows.append(Row(match.group(1), match.group(2) or ""))
        elif rows:
            # A long name's description sits on the next line, indented to the column.
            extra = line.strip()
            rows[-1].description = (rows[-1].description + " " + extra).strip()
    return rows


def run(binary, *args):
    done = subprocess.run([binary, *args], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{binary} {' '.join(args)} exited with {done.returncode}: {done.stderr}")
    return done.stdout


# ---------------------------------------------------------------------------------------------
# Man page


def roff_text(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def roff_rows(rows):
    out = []
    for row in rows:
        label = f"\\fB{roff_text(row.name)}\\fR"
        if row.short:
            label = f"\\fB\\-{row.short}\\fR, " + label
        if row.value:
            label += f" \\fI{roff_text(row.value)}\\fR"
        out += [".TP", label]
        if row.description:
            out.append(roff_text(row.description))
    return out


def roff_block(lines):
    """Any other section (examples, notes), kept as it is printed."""
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return [".nf", *[roff_text(line) for line in lines], ".fi"] if lines else []


def roff_about(help_text):
    out = []
    for line in help_text.about:
        out += [".PP", roff_text(line)]
    return out


def man_page(version, summary, top, commands):
    name, _, number = version.partition(" ")
    out = [
        f'.TH {name.upper()} 1 "" "{roff_text(version)}" "User Commands"',
        ".SH NAME",
        f"{name} \\- {roff_text(summary)}",
        ".SH SYNOPSIS",
        f"\\fB{name}\\fR {roff_text(top.usage.partition(' ')[2])}",
        ".SH DESCRIPTION",
        roff_text(f"{name} {summary}."),
        *roff_about(top),
        ".PP",
        f"Each command's own options are listed under COMMANDS; \\fB{name} help\\fR "
        "\\fICOMMAND\\fR prints the same text.",
    ]
    for title, block in top.blocks:
        if title == "Commands":
            continue  # the COMMANDS section below gives each command its own subsection
        out.append(f'.SH "{roff_text(title.upper())}"')
        if title in top.sections:
            out += roff_rows(top.sections[title])
        else:
            out += roff_block(block)
    out.append(".SH COMMANDS")
    for row in top.sections.get("Commands", []):
        if row.name not in commands:
            continue
        out.append(f'.SS "{name} {roff_text(row.name)}"')
        if row.description:
            out += [".PP", roff_text(row.description)]
        out += roff_command(commands[row.name])
    out += [
        ".SH EXIT STATUS",
        ".TP", "0", "The command finished and no gate tripped.",
        ".TP", "1", "An error ended the run, or a review's gate tripped.",
        ".TP", "2", "A usage error, unreadable input, or a guard that failed.",
        ".SH VERSION",
        roff_text(f"This page describes {name} {number}."),
    ]
    return "\n".join(out) + "\n"


def roff_command(help_text):
    out = roff_about(help_text)
    out += [".PP", f"\\fBUsage:\\fR {roff_text(help_text.usage)}"]
    for title, block in help_text.blocks:
        out += [".PP", f"\\fB{roff_text(title)}:\\fR"]
        if title in help_text.sections:
            out += [".RS"] + roff_rows(help_text.sections[title]) + [".RE"]
        else:
            out += roff_block(block)
    return out


# ---------------------------------------------------------------------------------------------
# Completions


def value_kind(value_name):
    """How a value is completed, from the name the help shows for it."""
    if value_name == "DIR":
        return "dir"
    if value_name.endswith("FILE") or value_name == "CONFIG":
        return "file"
    return "text"


def bash_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# What bash completes for a value of each kind.
BASH_ACTIONS = {
    "dir": "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))",
    "file": "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))",
    "text": "COMPREPLY=()",
}


def bash_value_cases(options, indent):
    out = []
    for option in options:
        if not option.value:
            continue
        if option.choices:
            action = f"COMPREPLY=($(compgen -W {bash_quote(' '.join(option.choices))} -- \"$cur\"))"
        else:
            action = BASH_ACTIONS[value_kind(option.value)]
        out.append(f"{indent}{option.name}) {action}; return ;;")
    return out


def bash_completion(name, top, commands):
    top_options = top.options
    command_names = [row.name for row in top.sections.get("Commands", [])]
    function = "_" + re.sub(r"\W", "_", name)
    takes_value = "|".join(o.name for o in top_options if o.value) or "--"
    out = [
        f"# bash completion for {name}, generated from `{name} --help` at build time.",
        f"{function}() {{",
        "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"",
        "  local command=\"\" i",
        "  # The first word that is neither an option nor an option's value names the command.",
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        "    case \"${COMP_WORDS[i]}\" in",
        f"      {takes_value}) ((i++)) ;;",
        "      -*) ;;",
        "      *) command=\"${COMP_WORDS[i]}\"; break ;;",
        "    esac",
        "  done",
        "  case \"$command\" in",
    ]
    top_words = " ".join(dict.fromkeys([o.name for o in top_options] + ["--help"] + command_names))
    out += [
        "    \"\")",
        "      case \"$prev\" in",
        *bash_value_cases(top_options, "        "),
        "      esac",
        f"      COMPREPLY=($(compgen -W {bash_quote(top_words)} -- \"$cur\")) ;;",
        "    help)",
        f"      COMPREPLY=($(compgen -W {bash_quote(' '.join(c for c in command_names if c != 'help'))} -- \"$cur\")) ;;",
    ]
    for command, help_text in commands.items():
        options = help_text.options
        arguments = help_text.sections.get("Arguments", [])
        words = " ".join(sorted({o.name for o in options} | {"--help"}))
        positional = BASH_ACTIONS["text"]
        if arguments:
            # A positional is a path: a directory where its name says so, else a file.
            kind = value_kind(arguments[0].name.strip("<>[]"))
            positional = BASH_ACTIONS["dir" if kind == "dir" else "file"]
        out += [
            f"    {command})",
            "      case \"$prev\" in",
            *bash_value_cases(options, "        "),
            "      esac",
            "      if [[ \"$cur\" == -* ]]; then",
            f"        COMPREPLY=($(compgen -W {bash_quote(words)} -- \"$cur\"))",
            "      else",
            f"        {positional}",
            "      fi ;;",
        ]
    out += [
        "  esac",
        "}",
        f"complete -F {function} {name}",
    ]
    return "\n".join(out) + "\n"


def zsh_escape(text):
    return text.replace("\\", "\\\\").replace("'", "'\\''").replace("[", "\\[") \
        .replace("]", "\\]").replace(":", "\\:")


# What zsh completes for a value of each kind.
ZSH_ACTIONS = {"dir": "_files -/", "file": "_files", "text": " "}


def zsh_option_specs(options):
    specs = []
    for option in options:
        description = zsh_escape(option.plain_description)
        names = option.name
        if option.short:
            names = f"(-{option.short} {option.name})'{{-{option.short},{option.name}}}'"
        if not option.value:
            specs.append(f"'{names}[{description}]'")
            continue
        if option.choices:
            action = "(" + " ".join(zsh_escape(c) for c in option.choices) + ")"
        else:
            action = ZSH_ACTIONS[value_kind(option.value)]
        specs.append(f"'{names}=[{description}]:{zsh_escape(option.value)}:{action}'")
    return specs


def zsh_completion(name, top, commands):
    function = "_" + re.sub(r"\W", "_", name)
    command_rows = top.sections.get("Commands", [])
    out = [
        f"#compdef {name}",
        f"# zsh completion for {name}, generated from `{name} --help` at build time.",
        "",
        f"{function}() {{",
        "  local curcontext=\"$curcontext\" state line",
        "  typeset -A opt_args",
        "  _arguments -C \\",
    ]
    for spec in zsh_option_specs(top.options):
        out.append(f"    {spec} \\")
    out += [
        "    '1: :->command' \\",
        "    '*:: :->arguments'",
        "  case $state in",
        "    command)",
        "      local -a commands",
        "      commands=(",
    ]
    for row in command_rows:
        out.append(f"        '{zsh_escape(row.name)}:{zsh_escape(row.plain_description)}'")
    out += [
        "      )",
        "      _describe -t commands command commands ;;",
        "    arguments)",
        "      case $line[1] in",
        "        help)",
        "          local -a names",
        f"          names=({' '.join(zsh_escape(r.name) for r in command_rows if r.name != 'help')})",
        "          _describe -t commands command names ;;",
    ]
    for command, help_text in commands.items():
        specs = zsh_option_specs(help_text.options)
        for argument in help_text.sections.get("Arguments", []):
            bare = argument.name.strip("<>[]")
            action = ZSH_ACTIONS[value_kind(bare)]
            optional = ":" if argument.name.startswith("[") else ""
            specs.append(f"'{optional}:{zsh_escape(bare)}:{action}'")
        out.append(f"        {command})")
        out.append("          _arguments \\")
        for k, spec in enumerate(specs):
            out.append(f"            {spec}" + (" \\" if k + 1 < len(specs) else " ;;"))
        if not specs:
            out[-1] = "          ;;"
    out += [
        "      esac ;;",
        "  esac",
        "}",
        "",
        f"{function} \"$@\"",
    ]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--summary", required=True, help="one line for the man page's NAME")
    parser.add_argument("--man")
    parser.add_argument("--bash")
    parser.add_argument("--zsh")
    args = parser.parse_args()

    version = run(args.binary, "--version").strip()
    name = version.split(" ", 1)[0]
    top = parse_help(run(args.binary, "--help"))
    commands = {}
    for row in top.sections.get("Commands", []):
        if row.name != "help":
            commands[row.name] = parse_help(run(args.binary, "help", row.name))
    if not commands or not top.sections.get("Options"):
        sys.exit(f"{args.binary} --help lists no commands or options: its layout changed")

    outputs = {
        args.man: lambda: man_page(version, args.summary, top, commands),
        args.bash: lambda: bash_completion(name, top, commands),
        args.zsh: lambda: zsh_completion(name, top, commands),
    }
    for path, make in outputs.items():
        if path:
            with open(path, "w", encoding="utf-8") as out:
                out.write(make())
    return 0


if __name__ == "__main__":
    sys.exit(main())
