#!/usr/bin/env python3
"""Generate Quillmere's built-in item list (assets/items.json).

Usage:
    python3 scripts/gen_items.py [OUTPUT_PATH]

With no argument the document is written to assets/items.json next to this
script's parent directory.  The generator uses a fixed random seed, so two
runs produce byte-identical output.  All game data in the document (items,
sources, places, powers, notes, tips, credits) is invented for Quillmere.

The document is JSON, UTF-8, keys in a fixed order, and no trailing newline:
one line per top-level member, credit, source and item, with no spaces between
tokens (the phone downloads it, and indentation made a tenth of its
compressed size), so that a change still shows as the lines it touches.  The characters "<", ">" and "&" never
appear inside strings.  The script checks the expected totals with asserts
and prints them.

Only the Python 3 standard library is used.
"""

import hashlib
import json
import os
import sys
import random
from datetime import date, timedelta

SEED = 160_2026
UPDATED = "2026-11-28"
SEASON = 16
SEASON_NAME = "Season of the Drowned Lantern"
PATCH = "2.16.1"

CLASSES = ["Barbarian", "Druid", "Necromancer", "Paladin", "Rogue",
           "Sorcerer", "Spiritborn", "Warlock"]

SLOT_COUNTS = {
    "Weapon": 71, "Ring": 50, "Gloves": 36, "Amulet": 32, "Helm": 29,
    "Boots": 22, "Chest": 22, "Pants": 22, "Off-hand": 9, "Shield": 7,
}
ALL_SLOTS = list(SLOT_COUNTS)

CREDITS = [
    {"name": "The Mere Ledger (community drop log)",
     "url": "https://example.org/mere-ledger"},
    {"name": "Lanternlight Guild Wiki",
     "url": "https://example.com/lanternlight/wiki"},
    {"name": "Saltmarrow Farmers' Spreadsheet",
     "url": "https://example.net/saltmarrow-farmers"},
    {"name": "Ordeal Route Planner",
     "url": "https://example.org/ordeal-planner"},
]

MELEE = ["Sword", "Two-Handed Sword", "Axe", "Two-Handed Axe", "Mace",
         "Two-Handed Mace", "Polearm", "Flail", "Scythe", "Two-Handed Scythe",
         "Sickle", "Dagger", "Glaive"]
HEAVY = ["Two-Handed Sword", "Two-Handed Axe", "Two-Handed Mace", "Polearm",
         "Flail", "Mace", "Two-Handed Scythe"]

# ---------------------------------------------------------------------------
# Sources.  Fields starting with "_" steer route selection and are not
# written out:  _slots  = slots the source can yield,
#               _classes = if set, only items for one of these classes,
#               _kinds  = if set, weapons must be one of these kinds,
#               _pinnacle = top-tier boss (yields every slot, iconic drops).
# ---------------------------------------------------------------------------

def S(sid, name, kind, where, requires, steps, tips, slots, classes=None,
      kinds=None, pinnacle=False):
    return {
        "_id": sid, "_slots": slots, "_classes": classes, "_kinds": kinds,
        "_pinnacle": pinnacle,
        "name": name, "kind": kind, "where": where, "requires": requires,
        "steps": [{"id": i, "text": t} for i, t in steps],
        "tips": tips,
    }


SOURCES = [
    # ----- bosses ---------------------------------------------------------
    S("ember-warden", "Ember Warden", "boss",
      "Kiln Altar, Ashfall Wastes", "",
      [("collect", "Collect 3 Cinder Sigils from Ashfall Wastes events"),
       ("summon", "Summon the Ember Warden at the Kiln Altar"),
       ("kill", "Defeat the Ember Warden")],
      ["Bring fire resistance; the second phase floods the arena with embers."],
      ["Helm", "Ring", "Weapon", "Gloves", "Chest"]),
    S("tidewife-morrow", "The Tidewife Morrow", "boss",
      "Drowned Chapel, Saltmarrow Coast", "Chapel Bellkeeper questline",
      [("gather", "Gather 12 Brine Pearls from tide pools along the Saltmarrow Coast"),
       ("bring", "Bring the pearls to the Chapel Bellkeeper to string a Tidewife's Rosary"),
       ("summon", "Place the Rosary on the flooded altar of the Drowned Chapel"),
       ("kill", "Defeat the Tidewife Morrow before the tide rises a third time")],
      ["Fight near the pillars; the tide waves cannot pass through them."],
      ["Amulet", "Ring", "Boots", "Pants", "Off-hand"]),
    S("gallow-king", "The Gallow King", "boss",
      "Hangman's Rise, Veyl Heath", "Level 60",
      [("summon", "Ring the Gallows Bell at Hangman's Rise after dusk"),
       ("kill", "Defeat the Gallow King and his two hanged knights")],
      [],
      ["Chest", "Helm", "Weapon", "Shield", "Gloves"]),
    S("thornmother", "Thornmother Ysolde", "boss",
      "Briar Sanctum, Kestrel Mire", "Kestrel Mire renown rank 2",
      [("collect", "Collect 5 Bloodthorn Seeds from Kestrel Mire strongholds"),
       ("summon", "Plant the seeds in the Briar Sanctum to wake the Thornmother"),
       ("kill", "Defeat Thornmother Ysolde")],
      ["Burn the seed pods she throws before they root."],
      ["Gloves", "Pants", "Amulet", "Weapon", "Off-hand"]),
    S("rimeborn-colossus", "Rimeborn Colossus", "boss",
      "Frostmouth Glacier", "",
      [("travel", "Travel to Frostmouth Glacier when the Colossus is announced"),
       ("kill", "Defeat the Rimeborn Colossus with the other players present")],
      ["It appears every three and a half hours; the map shows a timer."],
      ["Chest", "Boots", "Helm", "Pants", "Shield"]),
    S("lantern-eater", "The Lantern Eater", "boss",
      "Sunken Vault beneath Duskhollow", "4 Vault Key Fragments",
      [("collect", "Collect 4 Vault Key Fragments from Duskhollow night events"),
       ("bring", "Bring the fragments to Archivist Pell to forge a Sunken Vault Key"),
       ("open", "Open the Sunken Vault door with the key"),
       ("kill", "Defeat the Lantern Eater in the dark")],
      ["Keep one lantern lit at all times or its damage doubles."],
      ["Off-hand", "Amulet", "Ring", "Helm", "Weapon"]),
    S("marrow-choir", "The Marrow Choir", "boss",
      "Ossuary of Nine Bells", "Ossuary of Nine Bells unlocked",
      [("gather", "Gather 9 Bell Shards from the restless dead of the Ossuary"),
       ("summon", "Toll the nine bells in order to call the Choir"),
       ("kill", "Defeat all three singers of the Marrow Choir")],
      ["Kill the alto first; the other two heal while she sings."],
      ["Ring", "Amulet", "Off-hand", "Shield", "Weapon"]),
    S("hound-of-veyl", "The Hound of Veyl", "boss",
      "Roads of Veyl Heath", "",
      [("travel", "Follow the howling on Veyl Heath until the Hound appears"),
       ("kill", "Defeat the Hound of Veyl before it flees at dawn")],
      [],
      ["Boots", "Gloves", "Pants", "Weapon"]),
    S("saint-corvane", "Saint Corvane the Unburied", "boss",
      "Cathedral of Wicks, Orrivane", "Ordeal I difficulty",
      [("collect", "Collect 3 Tallow Relics from the crypts under Orrivane"),
       ("summon", "Offer the relics at the Altar of Wicks"),
       ("kill", "Defeat Saint Corvane the Unburied")],
      ["Snuff the wall candles to stop his healing."],
      ["Chest", "Helm", "Shield", "Weapon", "Amulet"]),
    S("brass-leviathan", "The Brass Leviathan", "boss",
      "Cogwater Locks", "Ordeal I difficulty",
      [("salvage", "Salvage 20 Brass Gears from the lock machinery"),
       ("craft", "Craft a Floodgate Key at the Lockmaster's bench"),
       ("open", "Open the Cogwater floodgate with the key"),
       ("kill", "Defeat the Brass Leviathan in the drained basin")],
      [],
      ["Gloves", "Boots", "Chest", "Weapon", "Ring"]),
    S("mothqueen-ilsa", "Mothqueen Ilsa", "boss",
      "Pale Orchard", "Pale Orchard renown rank 1",
      [("gather", "Gather 6 Moonwing Cocoons in the Pale Orchard at night"),
       ("summon", "Burn the cocoons in the orchard brazier"),
       ("kill", "Defeat Mothqueen Ilsa")],
      ["Her dust cloud blinds you; step out of it rather than through it."],
      ["Helm", "Amulet", "Ring", "Gloves", "Pants"]),
    S("hollow-sovereign", "The Hollow Sovereign", "boss",
      "Throne Beneath the Mere", "Ordeal III difficulty",
      [("collect", "Collect an Ember, Brine, Thorn and Marrow Token from their bosses"),
       ("bring", "Bring the four tokens to the Mere Oracle to bind a Sovereign's Writ"),
       ("summon", "Read the Writ aloud at the Throne Beneath the Mere"),
       ("kill", "Defeat the Hollow Sovereign")],
      ["Save a movement skill for the collapsing floor in the last phase.",
       "A full party shares one Writ; only the reader spends it."],
      ALL_SLOTS, pinnacle=True),
    S("unlit-twins", "The Unlit Twins", "boss",
      "Twin Sepulchre, Duskhollow", "Ordeal II difficulty",
      [("collect", "Collect 2 Twinned Candles from Lantern Trials coffers"),
       ("summon", "Light both candles at the Twin Sepulchre at the same time"),
       ("kill", "Defeat both Unlit Twins within ten seconds of each other")],
      [],
      ALL_SLOTS, pinnacle=True),
    S("grey-mariner", "The Grey Mariner", "boss",
      "Wreck of the Hesper, Saltmarrow Coast", "Ordeal II difficulty",
      [("summon", "Light the signal fire on the Hesper's deck with a Mariner's Flare"),
       ("kill", "Defeat the Grey Mariner and sink his ghost ship")],
      ["Flares come from Drowned Caches; keep a few in stock."],
      ALL_SLOTS, pinnacle=True),

    # ----- crafting -------------------------------------------------------
    S("cinder-forge", "Cinder Forge", "craft",
      "Blacksmith's yard, Orrivane", "",
      [("salvage", "Salvage weapons for 40 Slag Iron"),
       ("craft", "Craft the weapon at the Cinder Forge")],
      ["Salvage everything you pick up; Slag Iron is the bottleneck."],
      ["Weapon"], kinds=MELEE),
    S("hollow-anvil", "The Hollow Anvil", "craft",
      "Gallows Smithy, Veyl Heath", "Hollow Anvil recipe from the Gallow King",
      [("collect", "Collect 2 Gallows Iron from the Gallow King"),
       ("salvage", "Salvage 25 Rusted Chain Links from heath bandits"),
       ("craft", "Craft the item at the Hollow Anvil")],
      [],
      ["Weapon", "Shield", "Chest"], kinds=HEAVY),
    S("reedwright-bench", "Reedwright's Bench", "craft",
      "Heron Camp, Kestrel Mire", "",
      [("gather", "Gather 15 Marsh Reeds in Kestrel Mire"),
       ("craft", "Craft the item at the Reedwright's Bench")],
      [],
      ["Weapon", "Gloves"], kinds=["Bow", "Crossbow"]),
    S("loom-of-ash", "Loom of Ash", "craft",
      "Weavers' Hall, Orrivane", "Level 50",
      [("gather", "Gather 30 Ashen Thread from burned husks in the Ashfall Wastes"),
       ("collect", "Collect 1 Heartcoal from the Ember Warden"),
       ("craft", "Weave the item on the Loom of Ash")],
      ["Ashen Thread stacks to 200; farm it in one trip."],
      ["Chest", "Pants", "Helm"]),
    S("saltglass-kiln", "Saltglass Kiln", "craft",
      "Glassblowers' Pier, Saltmarrow Coast", "",
      [("collect", "Collect 10 Saltglass Beads from Saltmarrow shore events"),
       ("craft", "Fire the item in the Saltglass Kiln")],
      [],
      ["Ring", "Amulet"]),
    S("moonwell-jeweler", "Moonwell Jeweler", "craft",
      "Jeweler's stall, Pale Orchard", "Pale Orchard renown rank 3",
      [("gather", "Gather 4 Moonwell Droplets from the orchard wells at midnight"),
       ("bring", "Bring a Mothqueen Wingscale to the jeweler"),
       ("craft", "Have the jeweler set the item")],
      ["Droplets evaporate after an hour of play, so craft right away."],
      ["Ring", "Amulet"]),
    S("bonewright-altar", "Bonewright Altar", "craft",
      "Ossuary of Nine Bells", "Bonewright recipe from the Marrow Choir",
      [("salvage", "Salvage 30 Hollow Bones from Ossuary undead"),
       ("collect", "Collect 1 Choir Fragment from the Marrow Choir"),
       ("craft", "Bind the item at the Bonewright Altar")],
      [],
      ["Weapon", "Off-hand", "Shield"], classes=["Necromancer", "Warlock"]),
    S("thornroot-grove", "Thornroot Grove", "craft",
      "Old Grove, Kestrel Mire", "Level 40",
      [("gather", "Gather 20 Thornroot Bark from ancient trees"),
       ("craft", "Grow the item at the Thornroot Grove")],
      [],
      ["Weapon", "Off-hand", "Helm", "Chest"], classes=["Druid", "Spiritborn"]),
    S("vigil-reliquary", "Vigil Reliquary", "craft",
      "Cathedral of Wicks, Orrivane", "Saint Corvane defeated once",
      [("collect", "Collect 3 Tallow Relics from the crypts under Orrivane"),
       ("gather", "Gather 12 Wick Ash from the cathedral braziers"),
       ("bring", "Bring the relics and ash to the Reliquary Keeper"),
       ("craft", "Consecrate the item at the Vigil Reliquary")],
      ["The Keeper only works between the evening and morning bells."],
      ["Weapon", "Shield", "Chest", "Helm"], classes=["Paladin"]),
    S("tanners-rack", "Tanner's Rack", "craft",
      "Drover's Rest, Veyl Heath", "",
      [("gather", "Gather 12 Heath Hides from the grazing beasts of Veyl Heath"),
       ("craft", "Craft the item at the Tanner's Rack")],
      [],
      ["Gloves", "Boots", "Pants"]),
    S("stitchers-hall", "Stitchers' Hall", "craft",
      "Duskhollow market", "Level 55",
      [("gather", "Gather 25 Gloamsilk from the spiders of Duskhollow"),
       ("salvage", "Salvage armor for 30 Frayed Lining"),
       ("craft", "Have the stitchers sew the item")],
      ["Gloamsilk drops more often during night events."],
      ["Helm", "Chest", "Gloves", "Pants"]),
    S("quenching-pool", "The Quenching Pool", "craft",
      "Frostmouth Glacier", "Rimeborn Colossus defeated once",
      [("collect", "Collect 2 Rime Cores from the Rimeborn Colossus"),
       ("bring", "Bring a finished weapon blank from the Cinder Forge"),
       ("craft", "Quench the item in the pool")],
      [],
      ["Weapon", "Gloves", "Boots"]),
    S("scriptorium-of-embers", "Scriptorium of Embers", "craft",
      "Archive of Duskhollow", "Archivist Pell's questline",
      [("collect", "Collect 6 Scorched Folios from the Sunken Vault"),
       ("gather", "Gather 10 Lamp Oil from Duskhollow lamplighters"),
       ("craft", "Bind the item at the Scriptorium of Embers")],
      ["Folios also drop from the Lantern Eater's chest."],
      ["Off-hand", "Amulet", "Helm"]),
    S("tallow-foundry", "Tallow Foundry", "craft",
      "Chandlers' Quarter, Orrivane", "",
      [("salvage", "Salvage 20 armor pieces for Tallow Steel"),
       ("craft", "Cast the item at the Tallow Foundry")],
      [],
      ["Helm", "Chest", "Pants", "Boots"]),
    S("mirror-kiln", "Mirror Kiln", "craft",
      "Steps of the Twin Sepulchre", "The Unlit Twins defeated once",
      [("gather", "Gather 8 Mirror Sand from the Sepulchre dunes"),
       ("collect", "Collect 2 Twinned Candle Stubs from the Unlit Twins"),
       ("bring", "Bring a Silvered Frame from the Stitchers' Hall"),
       ("craft", "Fire the item in the Mirror Kiln")],
      ["Mirror Sand only spawns while the twin moons are up."],
      ["Ring", "Off-hand", "Amulet"]),
    S("wyrmscale-tannery", "Wyrmscale Tannery", "craft",
      "Lockmaster's Yard, Cogwater Locks", "Level 60",
      [("salvage", "Salvage 3 Wyrmscale Plates from Cogwater beasts"),
       ("gather", "Gather 10 Lock Tar from the canal walls"),
       ("craft", "Cure the item at the Wyrmscale Tannery")],
      [],
      ["Boots", "Gloves", "Chest", "Pants"]),
    S("spirit-lodge", "Spirit Lodge", "craft",
      "Kestrel Heights, Kestrel Mire", "Kestrel Heights discovered",
      [("collect", "Collect 5 Spirit Feathers from kestrel nests on the heights"),
       ("offer", "Offer the feathers at the Lodge fire"),
       ("craft", "Carve the item at the Spirit Lodge")],
      ["Nests reset every time you leave the heights."],
      ["Weapon", "Amulet", "Helm", "Gloves"], classes=["Spiritborn"]),
    S("hex-crucible", "Hex Crucible", "craft",
      "Undercroft of the Twin Sepulchre", "Level 45",
      [("gather", "Gather 18 Hexed Cinders from cursed braziers"),
       ("craft", "Smelt the item in the Hex Crucible")],
      [],
      ["Weapon", "Off-hand", "Ring"], classes=["Warlock", "Sorcerer"]),
    S("starfall-lathe", "Starfall Lathe", "craft",
      "Observatory, Pale Orchard", "Level 58",
      [("gather", "Gather 3 Starfall Splinters after a meteor event"),
       ("salvage", "Salvage 15 staves or wands for Lathe Dust"),
       ("bring", "Bring a Moonwell Droplet to the lathe keeper"),
       ("craft", "Turn the item on the Starfall Lathe")],
      ["Meteor events are announced five minutes ahead on the map."],
      ["Weapon", "Amulet", "Ring"],
      kinds=["Staff", "Wand", "Quarterstaff", "Glaive"]),

    # ----- activities -----------------------------------------------------
    S("drowned-caches", "Drowned Caches", "activity",
      "Tide caves, Saltmarrow Coast", "",
      [("clear", "Clear a tide cave before the water fills it"),
       ("open", "Open the Drowned Cache at the end of the cave")],
      ["Caves are only open at low tide; check the tide bell in town."],
      ALL_SLOTS),
    S("lantern-trials", "The Lantern Trials", "activity",
      "Trial Gate, Duskhollow", "Level 50",
      [("collect", "Collect a Trial Lantern from Archivist Pell"),
       ("clear", "Clear the trial before the lantern burns out"),
       ("open", "Open the Reward Coffer")],
      ["Higher trial tiers add a second Reward Coffer."],
      ALL_SLOTS),

    # ----- upgrade --------------------------------------------------------
    S("reforging-rite", "Reforging Rite", "upgrade",
      "The Mere Oracle, Throne Beneath the Mere", "A rare-quality item of the same slot",
      [("bring", "Bring the rare item and 3 Sovereign Ash to the Mere Oracle"),
       ("upgrade", "Perform the Reforging Rite to turn it into the unique")],
      ["Sovereign Ash comes from salvaging unwanted uniques."],
      ALL_SLOTS),
]

# ---------------------------------------------------------------------------
# Names.
# ---------------------------------------------------------------------------

WEAPON_KINDS = {
    "Barbarian": ["Axe", "Two-Handed Axe", "Sword", "Two-Handed Sword", "Mace",
                  "Two-Handed Mace", "Polearm"],
    "Druid": ["Staff", "Mace", "Two-Handed Mace", "Axe", "Dagger"],
    "Necromancer": ["Scythe", "Two-Handed Scythe", "Sword", "Dagger", "Wand"],
    "Paladin": ["Flail", "Sword", "Mace", "Two-Handed Sword", "Two-Handed Mace"],
    "Rogue": ["Bow", "Crossbow", "Dagger", "Sword"],
    "Sorcerer": ["Staff", "Wand", "Dagger"],
    "Spiritborn": ["Glaive", "Quarterstaff"],
    "Warlock": ["Sickle", "Staff", "Wand"],
}
WEAPON_COUNTS = {"Barbarian": 10, "Druid": 8, "Necromancer": 9, "Paladin": 8,
                 "Rogue": 9, "Sorcerer": 7, "Spiritborn": 8, "Warlock": 7}

BASES = {
    "Sword": ["Blade", "Sabre", "Longsword", "Brand", "Edge"],
    "Two-Handed Sword": ["Greatblade", "Claymore", "Warblade"],
    "Axe": ["Hatchet", "Axe", "Cleaver"],
    "Two-Handed Axe": ["Greataxe", "Headsman's Axe", "Bearded Axe"],
    "Mace": ["Cudgel", "Morningstar", "Mace"],
    "Two-Handed Mace": ["Maul", "Warhammer", "Crusher"],
    "Polearm": ["Halberd", "Partisan", "Pike"],
    "Flail": ["Flail", "Scourge", "Chain-Censer"],
    "Scythe": ["Scythe", "Harvest Hook", "Reaping Blade"],
    "Two-Handed Scythe": ["Great Scythe", "Reaping Crescent"],
    "Dagger": ["Dirk", "Stiletto", "Knife", "Kris"],
    "Wand": ["Wand", "Rod", "Sprig"],
    "Staff": ["Staff", "Stave", "Crook"],
    "Bow": ["Longbow", "Recurve", "Shortbow"],
    "Crossbow": ["Crossbow", "Arbalest", "Repeater"],
    "Glaive": ["Glaive", "Crescent Blade"],
    "Quarterstaff": ["Quarterstaff", "Polestaff"],
    "Sickle": ["Sickle", "Billhook"],
    "Focus": ["Lantern", "Orb", "Prism", "Censer"],
    "Totem": ["Totem", "Effigy", "Idol"],
    "Tome": ["Tome", "Codex", "Grimoire", "Psalter"],
    "Helm": ["Crown", "Circlet", "Cowl", "Visage", "Hood", "Helm", "Diadem",
             "Mask", "Coif"],
    "Chest": ["Hauberk", "Cuirass", "Mantle", "Vestments", "Robes",
              "Brigandine", "Harness", "Shroud", "Coat"],
    "Gloves": ["Gauntlets", "Grips", "Handwraps", "Mitts", "Fists", "Clasps",
               "Gloves"],
    "Pants": ["Legwraps", "Leggings", "Tassets", "Cuisses", "Breeches",
              "Trousers", "Chausses"],
    "Boots": ["Boots", "Treads", "Striders", "Sabatons", "Greaves",
              "Wayfarers", "Sandals"],
    "Amulet": ["Amulet", "Pendant", "Locket", "Talisman", "Torc", "Charm",
               "Medallion"],
    "Ring": ["Ring", "Band", "Signet", "Loop", "Coil", "Seal"],
    "Shield": ["Aegis", "Bulwark", "Ward", "Buckler", "Pavise", "Bastion"],
}

OF_ADJ = ["Hollow", "Slow", "Drowned", "Unlit", "Ninefold", "Pale", "Brackish",
          "Last", "Sleepless", "Weeping", "Crooked", "Ashen", "Sunken",
          "Patient", "Salt-Stained", "Gilded", "Silent", "Seventh",
          "Unburied", "Howling", "Rusted", "Thornbound", "Wandering",
          "Frostbitten", "Lamplit", "Faithless", "Tolling", "Burnt",
          "Borrowed", "Quiet", "Grieving", "Shuttered", "Tarnished",
          "Fallow", "Mended", "Lost", "Kneeling", "Bitter", "Eighth", "Veiled"]
OF_NOUN = ["Choir", "Tide", "Lantern", "Ferryman", "Orchard", "Mire", "Vigil",
           "Bell", "Cairn", "Heron", "Tithe", "Gallows", "Moth", "Furnace",
           "Mariner", "Harvest", "Candle", "Widow", "Hound", "Reliquary",
           "Loom", "Sepulchre", "Kestrel", "Shepherd", "Ossuary", "Hearth",
           "Glacier", "Wick", "Bellwright", "Lamplighter", "Chandler",
           "Pilgrim", "Tollgate", "Well", "Procession", "Flood", "Archive",
           "Weir", "Ember", "Drover"]
PROPER = ["Ysolde", "Corvane", "Maelis", "Orrin", "Tavish", "Hesper", "Pell",
          "Brannoch", "Vaskel", "Odrenn", "Mirelle", "Quen", "Thaddry",
          "Ulvane", "Essaly", "Kortho", "Baryn", "Idrenne", "Falke",
          "Nimrah", "Osk", "Lunetta", "Grell", "Tamsin", "Vireo", "Perrin",
          "Sabeth", "Aldous", "Wenna", "Iskard", "Morrow", "Callen", "Rusk",
          "Ebbe", "Halvard", "Oriel", "Dunstan", "Merrit", "Sorrel", "Yarrow"]
COMPOUND_ADJ = ["Saltbitten", "Gloam-Woven", "Emberlit", "Rimeclad",
                "Thornsworn", "Mirebound", "Ashwoven", "Wickburnt",
                "Bellforged", "Tidewrought", "Mothwing", "Cindersewn",
                "Marrowset", "Lanternkept", "Grave-Sung", "Brinecured",
                "Frostmended", "Oathbroken", "Heathworn", "Tallowed",
                "Stormstitched", "Hollowed", "Sootblack", "Reedwoven",
                "Candlewax", "Gallowsbound", "Sepulchral", "Weirwatch",
                "Kilnfired", "Moonwashed"]
TRADE = ["Ferryman's", "Lamplighter's", "Bellwright's", "Gravedigger's",
         "Tidecaller's", "Orchard-Keeper's", "Hangman's", "Beekeeper's",
         "Cartographer's", "Chandler's", "Mourner's", "Heron-Priest's",
         "Tollkeeper's", "Saltwife's", "Widow's", "Drover's", "Archivist's",
         "Weirwarden's", "Reedcutter's", "Ropemaker's", "Glassblower's",
         "Smuggler's", "Sexton's", "Bargeman's"]
W_PRE = ["Gloam", "Rime", "Cinder", "Marrow", "Brine", "Vesper", "Sable",
         "Tallow", "Wick", "Soot", "Fen", "Moth", "Knell", "Heron", "Cairn",
         "Tithe", "Briar", "Mire", "Weir", "Kiln", "Heath", "Salt", "Dusk",
         "Reed"]
W_SUF = ["bite", "reaver", "song", "fall", "hew", "wake", "call", "thorn",
         "splitter", "keeper", "toll", "lash", "rend", "wail", "drinker",
         "mark", "spite", "gnaw", "hollow", "fang", "brand", "break"]
JEWEL_HEAD = ["Vow", "Promise", "Debt", "Wager", "Oath", "Lament", "Toll",
              "Last Word", "Keepsake", "Token", "Pledge", "Secret"]
OF_ABSTRACT = ["Unending Penance", "Quiet Mercy", "Slow Ruin", "Second Dawns",
               "Low Tides", "Kept Promises", "Bitter Harvests", "Long Nights",
               "Old Debts", "Borrowed Breath", "Patient Hunger",
               "Small Mercies", "Unpaid Tithes", "Lost Bearings",
               "Spent Candles", "Cold Hearths", "Broken Oaths",
               "Empty Cradles", "Drowned Bells", "Ninth Hours"]

# ---------------------------------------------------------------------------
# Powers.
# ---------------------------------------------------------------------------

CLASS_FLAVOUR = {
    "Barbarian": dict(
        skills=["Quake Stomp", "Iron Howl", "Chainbreaker Swing", "Anvil Leap",
                "Rending Arc", "Warhorn Blast"],
        res="Wrath", summon="a Cairn Warden",
        cond=["while Bloodrush is active", "while you wield a two-handed weapon",
              "after you swap weapons"],
        elem=["Physical", "Fire"]),
    "Druid": dict(
        skills=["Thornlash", "Mire Bloom", "Galecall", "Barkhide Pulse",
                "Stag Charge", "Sporeburst"],
        res="Sap", summon="a Briar Stag",
        cond=["while in Stag form", "while in Heron form",
              "while standing in your own Mire Bloom"],
        elem=["Poison", "Physical", "Lightning"]),
    "Necromancer": dict(
        skills=["Marrow Spike", "Grave Tithe", "Bone Choir", "Wraith Tether",
                "Ossuary Bloom", "Pallid Hand"],
        res="Ichor", summon="a Bone Warden",
        cond=["for each Ossified Thrall you command",
              "while you command no Thralls", "while a Wraith is tethered"],
        elem=["Shadow", "Cold", "Physical"]),
    "Paladin": dict(
        skills=["Dawnstrike", "Oathbrand", "Censure", "Aegis Hymn",
                "Lantern Charge", "Judgement Bell"],
        res="Zeal", summon="a Votive Lantern",
        cond=["while an Oath is active", "while your shield is raised",
              "while standing on consecrated ground"],
        elem=["Holy", "Fire", "Physical"]),
    "Rogue": dict(
        skills=["Twin Fang", "Veil Step", "Barbed Volley", "Caltrop Scatter",
                "Gutter Shot", "Smoke Waltz"],
        res="Edge", summon="a Decoy",
        cond=["while hidden in the Veil", "for # seconds after you dodge",
              "against enemies you have Marked"],
        elem=["Poison", "Physical", "Cold"]),
    "Sorcerer": dict(
        skills=["Glass Comet", "Cinder Lance", "Rime Wreath", "Static Bloom",
                "Prism Nova", "Ember Wisp"],
        res="Aether", summon="a Storm Familiar",
        cond=["while a Storm Familiar is near", "while above #% Aether",
              "after you cast three different spells"],
        elem=["Fire", "Cold", "Lightning"]),
    "Spiritborn": dict(
        skills=["Kestrel Dive", "Serpent Coil", "Mantis Rush", "Tortoise Ward",
                "Moth Veil", "Crane Sweep"],
        res="Breath", summon="your Kestrel spirit",
        cond=["while your Kestrel spirit is awake",
              "while the Serpent spirit coils around you",
              "after you change spirits"],
        elem=["Physical", "Poison", "Lightning"]),
    "Warlock": dict(
        skills=["Hexbrand", "Pact Lash", "Void Tithe", "Gloom Sigil",
                "Wither Chant", "Abyssal Maw"],
        res="Dread", summon="a Bound Shade",
        cond=["for each Hexed enemy nearby", "while your Pact is sealed",
              "while below #% Life"],
        elem=["Shadow", "Fire"]),
}
GENERIC_FLAVOUR = dict(
    skills=["Core skills", "Basic skills", "Movement skills", "Area skills",
            "Defensive skills", "Channelled skills", "Ultimate skills",
            "Summoning skills"],
    res="Primary Resource", summon="a Lantern Wisp",
    cond=["while Warded", "while at full Life", "after you evade",
          "while standing still", "while moving",
          "during the first # seconds of a fight", "while below half Life"],
    elem=["Fire", "Cold", "Lightning", "Shadow", "Poison", "Holy",
          "Physical"])
STATUSES = ["Frozen", "Burning", "Bleeding", "Blighted", "Dazed", "Hexed",
            "Chilled", "Marked", "Staggered", "Withered"]
THINGS = ["a pool of embers", "a ring of thorns", "a field of salt",
          "a patch of grave mist", "a wake of sparks", "a circle of candles",
          "a trail of brine", "a cloud of moth dust"]

# Templates for a single class: {S1}/{S2} are named skills (singular).
CLASS_TEMPLATES = [
    "{S1} deals #% more damage to {ST} enemies.",
    "{S1} makes enemies {ST} for # seconds, and {ST} enemies take #% more damage from {S2}.",
    "Casting {S1} restores # {R}. If this fills your {R}, your next {S2} costs nothing.",
    "{C}, {S1} strikes a second time for #% of its damage.",
    "{S1} leaves {TH} for # seconds that deals # {EL} damage per second to enemies inside it.",
    "Every #th cast of {S1} calls {SU} to fight beside you for # seconds.",
    "{C}, you gain #% damage reduction and {S1} gains #% attack speed.",
    "Hitting a {ST} enemy with {S1} reduces the cooldown of {S2} by # seconds.",
    "{S1} now also fires # smaller echoes that deal #% of its damage as {EL} damage.",
    "{C}, {S2} deals #% more {EL} damage and spreads {ST} to nearby enemies.",
    "Killing a {ST} enemy grants # {R} and #% movement speed for # seconds.",
    "{S1} grows #% larger for each enemy it hits, up to # times.",
    "After spending # {R}, your next {S1} is guaranteed to land a critical strike.",
    "{SU} appears when you cast {S1}, copying the skill for #% of its damage.",
    "Enemies that hit you within # seconds of your {S2} become {ST} for # seconds.",
    "{S1} pulls nearby enemies toward its centre and deals #% more damage to the last one hit.",
    "{C}, each hit of {S1} adds a stack of Resonance, up to #. At full stacks, {S2} erupts for # {EL} damage.",
    "Your {EL} damage is increased by #% against enemies below half Life; {S1} benefits twice.",
    "Using {S2} grants a Ward worth #% of your maximum Life that lasts # seconds.",
    "{S1} costs #% less {R} and chains to # additional enemies.",
]
CLASS_NOHASH = [
    "{S1} now also pulls enemies toward its centre.",
    "{S1} always makes enemies {ST}, and {ST} enemies cannot heal.",
    "{C}, {S2} no longer has a cooldown but costs twice as much {R}.",
    "{S1} counts as both a {EL} and a {EL2} skill and benefits from bonuses to either.",
    "Your {S2} leaves {TH} wherever it lands.",
]
# Templates for "All" and shared items: {S1}/{S2} are skill groups (plural).
GENERIC_TEMPLATES = [
    "{S1} deal #% more damage to {ST} enemies.",
    "{S1} make enemies {ST} for # seconds, and {ST} enemies take #% more damage from your {S2}.",
    "Casting {S1} restores #% of your {R}. While your {R} is full, {S2} deal #% more damage.",
    "{C}, {S1} strike a second time for #% of their damage.",
    "{S1} leave {TH} for # seconds that deals # {EL} damage per second to enemies inside it.",
    "Every #th cast of your {S1} calls {SU} to fight beside you for # seconds.",
    "{C}, you gain #% damage reduction and #% attack speed.",
    "Hitting a {ST} enemy with {S1} reduces your other cooldowns by # seconds.",
    "{S1} also fire # smaller echoes that deal #% of their damage as {EL} damage.",
    "{C}, your {EL} damage is increased by #% and your {S1} spread {ST} to nearby enemies.",
    "Killing a {ST} enemy restores #% of your {R} and grants #% movement speed for # seconds.",
    "{S1} grow #% larger for each enemy they hit, up to # times.",
    "{C}, each hit of your {S1} adds a stack of Resonance, up to #. At full stacks you release a pulse of # {EL} damage.",
    "Your {EL} damage is increased by #% against enemies below half Life.",
    "Using {S1} grants a Ward worth #% of your maximum Life that lasts # seconds.",
    "{S1} cost #% less {R} {CL}.",
    "You deal #% more damage to {ST} enemies and take #% less damage from them.",
    "For # seconds after a kill, your {S1} deal #% more damage and make enemies {ST}.",
]
GENERIC_NOHASH = [
    "{S1} always make enemies {ST}, and {ST} enemies cannot heal.",
    "{S1} pull enemies toward their centre before they hit.",
    "{C}, your {S1} also count as {S2} for every bonus you have.",
    "Your {S2} leave {TH} wherever they land.",
]
SLOT_TEMPLATES = {
    # slot: (single-class templates, group templates)
    "Boots": (["After you evade, gain #% movement speed and leave {TH} for # seconds.",
               "{C}, you move #% faster and ignore slowing effects."],
              ["After you evade, gain #% movement speed and leave {TH} for # seconds.",
               "{C}, you move #% faster and ignore slowing effects."]),
    "Shield": (["Blocking an attack grants # {R} and makes the attacker {ST} for # seconds.",
                "While your shield is raised, {S1} deals #% more damage and you take #% less damage."],
               []),
    "Gloves": (["Critical strikes with {S1} make enemies {ST} and deal #% more damage to them."],
               ["Critical strikes with {S1} make enemies {ST} and deal #% more damage to them."]),
    "Ring": (["Gain #% of your maximum Life as a Ward each time you cast {S2}."],
             ["Gain #% of your maximum Life as a Ward each time you use one of your {S2}."]),
    "Amulet": (["{C}, all of your skills deal #% more {EL} damage."],
               ["{C}, all of your skills deal #% more {EL} damage."]),
}

ICONIC = [
    # slot, classes, kind, name, aka, power
    ("Helm", ["All"], None, "Diadem of the Unlit Sovereign", None,
     "Your skills have #% more damage for every second you go without being hit, up to # seconds. Taking damage spends the bonus as a Ward."),
    ("Chest", ["All"], None, "Shroud of the Last Ferryman", None,
     "When you would die, the Ferryman takes your place instead and you are restored to #% Life. This can happen once every # seconds."),
    ("Pants", ["All"], None, "Tassets of the Patient Tide", None,
     "Standing still for # seconds raises a tide around you that makes enemies Chilled and grants #% damage reduction until you move."),
    ("Gloves", ["All"], None, "Hands of the Bellwright", None,
     "After every # skill casts a bell rings, making all nearby enemies Dazed for # seconds and resetting your shortest cooldown."),
    ("Boots", ["All"], None, "Striders of the Seventh Road", None,
     "Movement skills have # extra charges. Each charge spent grants #% damage for # seconds, stacking up to seven times."),
    ("Ring", ["All"], None, "Vow of the Hollow Choir", None,
     "All damage you deal is #% higher, and every hit has a #% chance to echo as Shadow damage to a second enemy."),
    ("Ring", ["All"], None, "The Wick That Never Gutters", "Undying Wick",
     "Your Primary Resource cannot fall below #%. While it is full, your skills deal #% more damage."),
    ("Amulet", ["All"], None, "Heart of the Drowned Lantern", None,
     "Enemies within # metres are lit by the drowned lantern, taking #% more damage from you and dealing #% less to you."),
    ("Amulet", ["All"], None, "Reliquary of the Ninefold Mourner", None,
     "Killing an enemy adds one of nine mourners to the reliquary. At nine, they wail for # Shadow damage around you and the count starts again."),
    ("Helm", ["All"], None, "Mask of the Weeping Orchard", None,
     "Every # seconds a blossom falls near you. Picking it up heals #% of your Life and doubles your next critical strike."),
    ("Weapon", ["Barbarian"], "Two-Handed Axe", "Merecleaver", "The Flood Axe",
     "Quake Stomp splits the ground in a line, dealing #% of its damage again as a wave of flood water that knocks enemies down."),
    ("Weapon", ["Sorcerer"], "Staff", "Orrery of Falling Glass", None,
     "Glass Comet orbits you # times before it falls. Each orbit adds #% damage and shreds the armour of enemies it passes."),
    ("Gloves", ["Rogue"], None, "Fingers of the Ninth Pocket", None,
     "Every ninth hit of Twin Fang steals an enemy buff for # seconds and deals #% more damage for each buff you hold."),
]

UNCONFIRMED_NOTES = [
    "Reported once by players; not yet confirmed.",
    "Seen in two community logs; needs more data.",
    "Claimed on the forums; no screenshot yet.",
    "Listed in the loot table files; no drop seen yet.",
    "Dropped once on the test realm; not yet seen live.",
    "One report from the Mere Ledger; treat as a rumour.",
    "Unverified since the last patch changed the loot table.",
    "Reported by a single player; we could not repeat it.",
]
CONFIRMED_NOTES = {
    "boss": [
        "Drops more often on Ordeal II and above.",
        "Guaranteed on the first kill each week.",
        "About 1 in {n} kills in our logs.",
        "Each party member rolls separately.",
        "Only the empowered version can drop it.",
        "Drop rate roughly doubled in patch 2.16.1.",
        "Bring spare summoning materials; the rate is low.",
        "Target farm this boss once you reach Ordeal III.",
    ],
    "craft": [
        "The recipe must be learned first; it stays known afterwards.",
        "Materials cost less after renown rank 4.",
        "Every craft rolls the values fresh.",
        "Cheapest route if you farm the materials yourself.",
        "Takes about {n} minutes of farming per craft.",
        "Crafted copies cannot be traded.",
        "Needs the recipe scroll from the vendor first.",
    ],
    "activity": [
        "The reward pool is large; low odds for any one item.",
        "Higher tiers add a second reward roll.",
        "About 1 in {n} runs in our logs.",
        "Fastest in a group of four.",
    ],
    "upgrade": [
        "Needs a rare-quality base of the same slot.",
        "Keeps the item power of the base item.",
        "Good use for spare rare items.",
        "The Oracle refuses bases below item power 700.",
    ],
}


def fill(rng, tmpl, fl):
    s1, s2 = rng.sample(fl["skills"], 2)
    cond = rng.choice(fl["cond"])
    el, el2 = rng.sample(fl["elem"] + (["Shadow"] if "Shadow" not in fl["elem"] else []), 2)
    text = tmpl.format(S1=s1, S2=s2, R=fl["res"], SU=fl["summon"],
                       ST=rng.choice(STATUSES), EL=el, EL2=el2,
                       TH=rng.choice(THINGS), C=cond[0].upper() + cond[1:],
                       CL=cond)
    return text[0].upper() + text[1:]


def make_power(rng, slot, classes, used):
    single = len(classes) == 1 and classes[0] != "All"
    fl = CLASS_FLAVOUR[classes[0]] if single else GENERIC_FLAVOUR
    main_t = CLASS_TEMPLATES if single else GENERIC_TEMPLATES
    nohash_t = CLASS_NOHASH if single else GENERIC_NOHASH
    slot_t = SLOT_TEMPLATES.get(slot, ([], []))[0 if single else 1]
    for _ in range(1000):
        r = rng.random()
        if r < 0.07:
            tmpl = rng.choice(nohash_t)
        elif r < 0.30 and slot_t:
            tmpl = rng.choice(slot_t)
        else:
            tmpl = rng.choice(main_t)
        text = fill(rng, tmpl, fl)
        if text not in used:
            used.add(text)
            return text
    raise RuntimeError("could not find a fresh power")


def make_name(rng, slot, kind, used, phrase_use):
    key = kind if kind else slot
    bases = BASES[key]
    is_weapon = slot in ("Weapon", "Off-hand")
    is_jewel = slot in ("Ring", "Amulet")
    for _ in range(5000):
        base = rng.choice(bases)
        r = rng.random()
        phrase = None
        if is_weapon and r < 0.30:
            name = rng.choice(W_PRE) + rng.choice(W_SUF)
            phrase = name
        elif is_jewel and r < 0.18:
            head = rng.choice(JEWEL_HEAD)
            adj, noun = rng.choice(OF_ADJ), rng.choice(OF_NOUN)
            phrase = adj + " " + noun
            name = "%s of the %s" % (head, phrase)
        elif r < 0.45:
            adj, noun = rng.choice(OF_ADJ), rng.choice(OF_NOUN)
            phrase = adj + " " + noun
            name = "%s of the %s" % (base, phrase)
        elif r < 0.60:
            phrase = rng.choice(PROPER)
            name = "%s's %s" % (phrase, base)
        elif r < 0.72:
            phrase = rng.choice(COMPOUND_ADJ)
            name = "%s %s" % (phrase, base)
        elif r < 0.84:
            phrase = rng.choice(TRADE)
            name = "The %s %s" % (phrase, base)
        elif r < 0.93:
            phrase = rng.choice(OF_ABSTRACT)
            name = "%s of %s" % (base, phrase)
        else:
            phrase = rng.choice(PROPER)
            name = "%s of %s" % (base, phrase)
        if name in used or phrase_use.get(phrase, 0) >= 2:
            continue
        if any(w.lower() in phrase.lower().split() for w in base.split()):
            continue
        used.add(name)
        phrase_use[phrase] = phrase_use.get(phrase, 0) + 1
        return name
    raise RuntimeError("could not find a fresh name")


# ---------------------------------------------------------------------------
# Item plan: slot, classes, kind, type.
# ---------------------------------------------------------------------------

ALL_UNIQUE = {"Ring": 6, "Amulet": 5, "Helm": 3, "Gloves": 3, "Boots": 2,
              "Chest": 2, "Pants": 2}
MULTI = [
    ("Weapon", ["Druid", "Necromancer", "Rogue", "Sorcerer"], "Dagger"),
    ("Weapon", ["Barbarian", "Necromancer", "Paladin", "Rogue"], "Sword"),
    ("Weapon", ["Druid", "Sorcerer", "Warlock"], "Staff"),
    ("Weapon", ["Barbarian", "Druid", "Paladin"], "Mace"),
    ("Weapon", ["Necromancer", "Sorcerer", "Warlock"], "Wand"),
    ("Ring", ["Necromancer", "Warlock"], None),
    ("Ring", ["Rogue", "Spiritborn"], None),
    ("Ring", ["Barbarian", "Druid", "Paladin", "Rogue", "Spiritborn"], None),
    ("Ring", ["Druid", "Necromancer", "Sorcerer", "Warlock"], None),
    ("Amulet", ["Barbarian", "Paladin"], None),
    ("Amulet", ["Sorcerer", "Warlock"], None),
    ("Amulet", ["Barbarian", "Druid", "Necromancer", "Paladin", "Rogue",
                "Sorcerer", "Spiritborn"], None),
    ("Amulet", ["Druid", "Spiritborn"], None),
    ("Helm", ["Necromancer", "Paladin"], None),
    ("Helm", ["Barbarian", "Paladin", "Spiritborn"], None),
    ("Gloves", ["Rogue", "Sorcerer"], None),
    ("Gloves", ["Barbarian", "Druid", "Spiritborn"], None),
    ("Chest", ["Necromancer", "Paladin", "Warlock"], None),
    ("Boots", ["Rogue", "Spiritborn", "Warlock"], None),
]
OFFHANDS = [("Sorcerer", "Focus"), ("Sorcerer", "Focus"),
            ("Necromancer", "Focus"), ("Necromancer", "Focus"),
            ("Druid", "Totem"), ("Druid", "Totem"),
            ("Warlock", "Tome"), ("Warlock", "Tome"), ("Warlock", "Focus")]
SHIELDS = ["Paladin"] * 4 + ["Necromancer"] * 3


def plan_items(rng):
    plan = []  # dicts: slot, classes, kind, type, name?, aka?, power?
    for slot, classes, kind, name, aka, power in ICONIC:
        plan.append(dict(slot=slot, classes=classes, kind=kind, type="iconic",
                         name=name, aka=aka, power=power))
    for slot, n in ALL_UNIQUE.items():
        for _ in range(n):
            plan.append(dict(slot=slot, classes=["All"], kind=None,
                             type="unique"))
    for slot, classes, kind in MULTI:
        plan.append(dict(slot=slot, classes=classes, kind=kind, type="unique"))
    # weapons for a single class
    have = {}
    for p in plan:
        if p["slot"] == "Weapon" and len(p["classes"]) == 1:
            have[p["classes"][0]] = have.get(p["classes"][0], 0) + 1
    for cls in CLASSES:
        kinds = WEAPON_KINDS[cls]
        for i in range(WEAPON_COUNTS[cls] - have.get(cls, 0)):
            plan.append(dict(slot="Weapon", classes=[cls],
                             kind=kinds[i % len(kinds)], type="unique"))
    for cls, kind in OFFHANDS:
        plan.append(dict(slot="Off-hand", classes=[cls], kind=kind,
                         type="unique"))
    for cls in SHIELDS:
        plan.append(dict(slot="Shield", classes=[cls], kind=None,
                         type="unique"))
    # remaining armour and jewellery: single class, round robin
    offset = 0
    for slot in ["Ring", "Gloves", "Amulet", "Helm", "Boots", "Chest", "Pants"]:
        n = SLOT_COUNTS[slot] - sum(1 for p in plan if p["slot"] == slot)
        for i in range(n):
            plan.append(dict(slot=slot, classes=[CLASSES[(offset + i) % 8]],
                             kind=None, type="unique"))
        offset += n
    return plan


# ---------------------------------------------------------------------------
# Routes.
# ---------------------------------------------------------------------------

def eligible(src, item):
    if item["slot"] not in src["_slots"]:
        return False
    if src["_classes"] is not None:
        if not any(c in src["_classes"] for c in item["classes"]):
            return False
    if src["_kinds"] is not None and item["slot"] == "Weapon":
        if item["kind"] not in src["_kinds"]:
            return False
    return True


def weight(src, item):
    k = src["kind"]
    if k == "boss":
        return 1.0 if src["_pinnacle"] else 3.0
    if k == "craft":
        return 5.0 if src["_classes"] else 3.0
    if k == "activity":
        return 1.6
    return 0.7  # upgrade


def weighted_pick(rng, pool, wfun):
    total = sum(wfun(s) for s in pool)
    x = rng.random() * total
    for s in pool:
        x -= wfun(s)
        if x <= 0:
            return s
    return pool[-1]


def choose_routes(rng, item, n):
    pool = [s for s in SOURCES if eligible(s, item)]
    if item["type"] == "iconic":
        pool = [s for s in pool if s["kind"] == "boss"]
        first_pool = [s for s in pool if s["_pinnacle"]]
        wf = lambda s: 4.0 if s["_pinnacle"] else 1.0
    else:
        first_pool = [s for s in pool if s["kind"] in ("boss", "craft")]
        wf = lambda s: weight(s, item)
    assert len(pool) >= n, (item, n)
    chosen = [weighted_pick(rng, first_pool, wf)]
    while len(chosen) < n:
        rest = [s for s in pool if s not in chosen]
        chosen.append(weighted_pick(rng, rest, wf))
    return chosen


def esk(rng, cands, key_w, k):
    """Weighted sample without replacement (exponential keys)."""
    keyed = []
    for idx, c in enumerate(cands):
        w = key_w(c)
        keyed.append((rng.random() ** (1.0 / w), idx, c))
    keyed.sort(key=lambda t: (-t[0], t[1]))
    return [c for _, _, c in keyed[:k]]


TARGET_STEPS = 4072


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "assets", "items.json"))
    rng = random.Random(SEED)

    # --- items: plan, names, powers, ids --------------------------------
    plan = plan_items(rng)
    used_names = {p["name"] for p in plan if p.get("name")}
    phrase_use = {}
    used_powers = {p["power"] for p in plan if p.get("power")}
    for p in plan:
        if not p.get("name"):
            p["name"] = make_name(rng, p["slot"], p["kind"], used_names,
                                  phrase_use)
            p["aka"] = None
            p["power"] = make_power(rng, p["slot"], p["classes"], used_powers)
    ids = set()
    for p in plan:
        while True:
            if rng.random() < 0.45:
                v = rng.randint(100000, 999999)
            else:
                v = rng.randint(1000000, 2999999)
            if v not in ids:
                ids.add(v)
                p["id"] = v
                break
    start = date(2026, 10, 6)
    end = date.fromisoformat(UPDATED)
    span = (end - start).days
    for p in plan:
        d = start + timedelta(days=int(span * (rng.random() ** 0.5)))
        p["lastVerified"] = d.isoformat()

    # --- route counts -----------------------------------------------------
    iconic_idx = [i for i, p in enumerate(plan) if p["type"] == "iconic"]
    other_idx = [i for i, p in enumerate(plan) if p["type"] != "iconic"]
    for i in iconic_idx:
        plan[i]["n"] = 3
    rest_counts = [3] * (34 - len(iconic_idx)) + [4] * 9 + [5] * 246 + [6] * 11
    rng.shuffle(rest_counts)
    for i, n in zip(other_idx, rest_counts):
        plan[i]["n"] = n
    for p in plan:
        p["srcs"] = choose_routes(rng, p, p["n"])

    # --- tune the number of valid steps to the target ---------------------
    def total_steps():
        t = 0
        for p in plan:
            seen = []
            for s in p["srcs"]:
                if s["_id"] not in seen:
                    seen.append(s["_id"])
                    t += len(s["steps"])
        return t

    guard = 0
    while True:
        diff = TARGET_STEPS - total_steps()
        if diff == 0:
            break
        guard += 1
        assert guard < 100000, "step tuning did not converge"
        i = rng.choice(other_idx)
        p = plan[i]
        j = rng.randrange(1, len(p["srcs"]))
        old = p["srcs"][j]
        cands = [s for s in SOURCES if eligible(s, p) and s not in p["srcs"]]
        good = [s for s in cands
                if 0 < (len(s["steps"]) - len(old["steps"])) * (1 if diff > 0 else -1)
                <= abs(diff)]
        if good:
            p["srcs"][j] = rng.choice(good)

    # --- statuses and notes -----------------------------------------------
    routes = []  # (item index, route index, source)
    for i, p in enumerate(plan):
        for j, s in enumerate(p["srcs"]):
            routes.append((i, j, s))
    unconf = set()
    iconic_routes = [r for r in routes if plan[r[0]]["type"] == "iconic" and r[1] > 0]
    pick = [r for r in iconic_routes if r[1] == 2]
    pick += esk(rng, [r for r in iconic_routes if r[1] == 1], lambda r: 1.0, 6)
    other = [r for r in routes if plan[r[0]]["type"] != "iconic" and r[1] > 0]

    def uw(r):
        w = 1.0 + r[1] * 0.6
        if r[2]["kind"] in ("activity", "upgrade"):
            w *= 1.8
        if r[2]["_pinnacle"]:
            w *= 1.5
        return w
    pick += esk(rng, other, uw, 111 - len(pick))
    for r in pick:
        unconf.add((r[0], r[1]))
    confirmed = [r for r in routes if (r[0], r[1]) not in unconf]
    noted = set(unconf)
    for r in esk(rng, confirmed, lambda r: 1.0 + (r[2]["kind"] != "craft"), 346 - len(unconf)):
        noted.add((r[0], r[1]))

    # --- build the document -----------------------------------------------
    items = []
    for i, p in enumerate(plan):
        rlist = []
        for j, s in enumerate(p["srcs"]):
            r = {"source": s["_id"],
                 "status": "unconfirmed" if (i, j) in unconf else "confirmed"}
            if (i, j) in noted:
                if (i, j) in unconf:
                    note = rng.choice(UNCONFIRMED_NOTES)
                else:
                    note = rng.choice(CONFIRMED_NOTES[s["kind"]])
                    note = note.replace("{n}", str(rng.randint(6, 40)))
                r["note"] = note
            rlist.append(r)
        it = {"id": p["id"], "name": p["name"], "type": p["type"],
              "slot": p["slot"]}
        if p["kind"]:
            it["kind"] = p["kind"]
        it["classes"] = list(p["classes"])
        if p.get("aka"):
            it["aka"] = p["aka"]
        it["power"] = p["power"]
        it["routes"] = rlist
        it["lastVerified"] = p["lastVerified"]
        it["verifiedSeason"] = SEASON
        items.append(it)
    items.sort(key=lambda it: (it["name"].lower(), it["id"]))

    sources = {}
    for s in SOURCES:
        sources[s["_id"]] = {k: v for k, v in s.items() if not k.startswith("_")}

    doc = {
        "schema": 1, "dataVersion": 1, "updated": UPDATED, "season": SEASON,
        "seasonName": SEASON_NAME, "patch": PATCH, "credits": CREDITS,
        "sources": sources, "items": items,
    }
    check(doc)
    text = dump(doc)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    data = text.encode("utf-8")
    with open(out, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes, sha256 %s)" % (
        out, len(data), hashlib.sha256(data).hexdigest()))


def dump(doc):
    """The document with one line per member, and per element of its lists and maps."""
    one = lambda v: json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    lines = []
    for i, (key, value) in enumerate(doc.items()):
        end = "," if i < len(doc) - 1 else ""
        if isinstance(value, list) and value:
            body = ",\n".join(one(v) for v in value)
            lines.append("%s:[\n%s\n]%s" % (one(key), body, end))
        elif isinstance(value, dict) and value:
            body = ",\n".join("%s:%s" % (one(k), one(v)) for k, v in value.items())
            lines.append("%s:{\n%s\n}%s" % (one(key), body, end))
        else:
            lines.append("%s:%s%s" % (one(key), one(value), end))
    return "{\n" + "\n".join(lines) + "\n}"


def tally(values):
    t = {}
    for v in values:
        t[v] = t.get(v, 0) + 1
    return dict(sorted(t.items(), key=lambda kv: str(kv[0])))


def check(doc):
    srcs, items = doc["sources"], doc["items"]
    assert len(doc["credits"]) == 4
    for c in doc["credits"]:
        assert c["url"].startswith(("https://example.org/", "https://example.com/",
                                    "https://example.net/"))
    # sources
    assert len(srcs) == 36
    kinds = tally(s["kind"] for s in srcs.values())
    steps = tally(len(s["steps"]) for s in srcs.values())
    tips = tally(len(s["tips"]) for s in srcs.values())
    empty_req = sum(1 for s in srcs.values() if s["requires"] == "")
    assert kinds == {"activity": 2, "boss": 14, "craft": 19, "upgrade": 1}, kinds
    assert steps == {2: 13, 3: 16, 4: 7}, steps
    assert tips == {0: 14, 1: 21, 2: 1}, tips
    assert empty_req == 9, empty_req
    for sid, s in srcs.items():
        assert sid and all(ch.islower() or ch == "-" for ch in sid), sid
        assert list(s) == ["name", "kind", "where", "requires", "steps", "tips"]
        ids = [st["id"] for st in s["steps"]]
        assert all(ids) and len(set(ids)) == len(ids), sid
    # items
    assert len(items) == 300
    types = tally(it["type"] for it in items)
    slots = tally(it["slot"] for it in items)
    assert types == {"iconic": 13, "unique": 287}, types
    assert slots == dict(sorted(SLOT_COUNTS.items())), slots
    assert len({it["id"] for it in items}) == 300
    assert all(100000 <= it["id"] <= 9999999 for it in items)
    assert len({it["name"] for it in items}) == 300
    n_all = sum(1 for it in items if it["classes"] == ["All"])
    n_single = sum(1 for it in items if len(it["classes"]) == 1)
    n_multi = sum(1 for it in items if 2 <= len(it["classes"]) <= 7)
    assert (n_all, n_single, n_multi) == (33, 281, 19), (n_all, n_single, n_multi)
    for it in items:
        cl = it["classes"]
        assert cl == ["All"] or all(c in CLASSES for c in cl)
        assert len(set(cl)) == len(cl)
    n_kind = sum(1 for it in items if "kind" in it)
    assert n_kind == 80
    assert all(("kind" in it) == (it["slot"] in ("Weapon", "Off-hand")) for it in items)
    assert sum(1 for it in items if "aka" in it) == 2
    assert all(it["verifiedSeason"] == 16 and it["lastVerified"] and it["power"]
               for it in items)
    n_hash = sum(1 for it in items if "#" in it["power"])
    nroutes = tally(len(it["routes"]) for it in items)
    assert nroutes == {3: 34, 4: 9, 5: 246, 6: 11}, nroutes
    allr = [r for it in items for r in it["routes"]]
    status = tally(r["status"] for r in allr)
    notes = sum(1 for r in allr if "note" in r)
    assert len(allr) == 1434
    assert status == {"confirmed": 1323, "unconfirmed": 111}, status
    assert notes == 346, notes
    for it in items:
        order = ["id", "name", "type", "slot"] + (["kind"] if "kind" in it else []) + \
            ["classes"] + (["aka"] if "aka" in it else []) + \
            ["power", "routes", "lastVerified", "verifiedSeason"]
        assert list(it) == order, list(it)
        for r in it["routes"]:
            assert r["source"] in srcs
            assert list(r) in (["source", "status"], ["source", "status", "note"])
    valid = set()
    for it in items:
        for r in it["routes"]:
            for st in srcs[r["source"]]["steps"]:
                valid.add("%d/%s/%s" % (it["id"], r["source"], st["id"]))
    assert len(valid) == TARGET_STEPS, len(valid)
    used_src = {r["source"] for r in allr}
    assert used_src == set(srcs), set(srcs) - used_src
    # no raw markup characters anywhere in strings
    def walk(v):
        if isinstance(v, str):
            assert not any(ch in v for ch in "<>&"), v
        elif isinstance(v, list):
            for x in v:
                walk(x)
        elif isinstance(v, dict):
            for k, x in v.items():
                walk(k)
                walk(x)
    walk(doc)

    print("sources: %d  kinds %s" % (len(srcs), kinds))
    print("  steps per source %s  tips %s  empty requires %d" % (steps, tips, empty_req))
    print("items: %d  types %s" % (len(items), types))
    print("  slots %s" % slots)
    print("  classes: All %d, single entry %d, multi %d" % (n_all, n_single, n_multi))
    print("  kind %d, aka %d, powers with # %d" % (
        n_kind, sum(1 for it in items if "aka" in it), n_hash))
    print("routes: %d  per item %s  status %s  notes %d" % (
        len(allr), nroutes, status, notes))
    print("valid steps: %d" % len(valid))
    print("source use: %s" % tally(r["source"] for r in allr))


if __name__ == "__main__":
    main()
